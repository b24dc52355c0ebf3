<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>TAClientGUICallout</name>
    <message numerus="yes">
        <source>%1 of the folders you are downloading already exist on this computer. Do you want to resume downloading the contents, choose a new download location, or cancel?
</source>
        <translation>
            <numerusform>%1 of the folders you are downloading already exists on this computer. Do you want to resume downloading the contents, choose a new download location, or cancel?
</numerusform>
            <numerusform>%1 of the folders you are downloading already exist on this computer. Do you want to resume downloading the contents, choose a new download location, or cancel?
</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 of the folders you are uploading already exist on the remote computer. Do you want to resume uploading the contents, create new empty folders to upload into, or cancel?</source>
        <translation>
            <numerusform>%1 of the folders you are uploading already exists on the remote computer. Do you want to resume uploading the contents, create a new empty folder to upload into, or cancel?</numerusform>
            <numerusform>%1 of the folders you are uploading already exist on the remote computer. Do you want to resume uploading the contents, create new empty folders to upload into, or cancel?</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TAConflictResolutionWindowController</name>
    <message numerus="yes">
        <source>Download Conflict(s) Detected</source>
        <translation>
            <numerusform>Download Conflict Detected</numerusform>
            <numerusform>Download Conflicts Detected</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Upload Conflict(s) Detected</source>
        <translation>
            <numerusform>Upload Conflict Detected</numerusform>
            <numerusform>Upload Conflicts Detected</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>To continue the download, please decide what you want to do about the conflict(s):</source>
        <translation>
            <numerusform>To continue the download, please decide what you want to do about the conflict:</numerusform>
            <numerusform>To continue the download, please decide what you want to do about the conflicts:</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>To continue the upload, please decide what you want to do about the conflict(s):</source>
        <translation>
            <numerusform>To continue the upload, please decide what you want to do about the conflict:</numerusform>
            <numerusform>To continue the upload, please decide what you want to do about the conflicts:</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>In this case, Tamo has detected %1 conflict(s).</source>
        <translation>
            <numerusform>In this case, Tamo has detected %1 conflict.</numerusform>
            <numerusform>In this case, Tamo has detected %1 conflicts.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TATransfersWindowController</name>
    <message numerus="yes">
        <source>%1 upload(s)</source>
        <translation>
            <numerusform>%1 upload</numerusform>
            <numerusform>%1 uploads</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 download(s)</source>
        <translation>
            <numerusform>%1 download</numerusform>
            <numerusform>%1 downloads</numerusform>
        </translation>
    </message>
</context>
</TS>
