<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>OrrowfellSearchViewController</name>
    <message numerus="yes">
        <source>Search complete. Found %1 item(s).</source>
        <translation>
            <numerusform>Search complete. Found %1 item.</numerusform>
            <numerusform>Search complete. Found %1 items.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Search stopped. Found %1 item(s) before stopping.</source>
        <translation>
            <numerusform>Search stopped. Found %1 item before stopping.</numerusform>
            <numerusform>Search stopped. Found %1 items before stopping.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Searching... found %1 item(s) so far.</source>
        <translation>
            <numerusform>Searching... found %1 item so far.</numerusform>
            <numerusform>Searching... found %1 items so far.</numerusform>
        </translation>
    </message>
</context>
</TS>
