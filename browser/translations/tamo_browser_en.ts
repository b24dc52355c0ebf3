<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>TAFilesViewController</name>
    <message numerus="yes">
        <source>%1 item(s)</source>
        <translation>
            <numerusform>%1 item</numerusform>
            <numerusform>%1 items</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Please choose the folder on this computer in which to save the %1 selected item(s).</source>
        <translation>
            <numerusform>Please choose the folder on this computer in which to save the %1 selected item.</numerusform>
            <numerusform>Please choose the folder on this computer in which to save the %1 selected items.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 of the items you have selected are invisible.</source>
        <translation>
            <numerusform>%1 of the items you have selected is invisible.</numerusform>
            <numerusform>%1 of the items you have selected are invisible.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Download invisible item(s)?</source>
        <translation>
            <numerusform>Download invisible item?</numerusform>
            <numerusform>Download invisible items?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>alias(es)</source>
        <translation>
            <numerusform>alias</numerusform>
            <numerusform>aliases</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>symbolic link(s)</source>
        <translation>
            <numerusform>symbolic link</numerusform>
            <numerusform>symbolic links</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 of the items you have selected are aliases. </source>
        <translation>
            <numerusform>%1 of the items you have selected is an alias. </numerusform>
            <numerusform>%1 of the items you have selected are aliases. </numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 of the items you have selected are symbolic links.</source>
        <translation>
            <numerusform>%1 of the items you have selected is a symbolic link.</numerusform>
            <numerusform>%1 of the items you have selected are symbolic links.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>

When you download an alias or a symbolic link using Tamo, you get exactly that: the alias or symbolic link. If this is not what you intended, you can cancel this download, and use Tamo's "Show Original" feature to locate the original item(s).</source>
        <translation>
            <numerusform>

When you download an alias or a symbolic link using Tamo, you get exactly that: the alias or symbolic link. If this is not what you intended, you can cancel this download, and use Tamo's "Show Original" feature to locate the original item.</numerusform>
            <numerusform>

When you download an alias or a symbolic link using Tamo, you get exactly that: the alias or symbolic link. If this is not what you intended, you can cancel this download, and use Tamo's "Show Original" feature to locate the original items.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Download %1 item(s)?</source>
        <translation>
            <numerusform>Download %1 item?</numerusform>
            <numerusform>Download %1 items?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>You have selected %1 item(s) for download. Do you really want to download this many items?</source>
        <translation>
            <numerusform>You have selected %1 item for download. Do you really want to download it?</numerusform>
            <numerusform>You have selected %1 items for download. Do you really want to download this many items?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Are you sure you want to move the %1 selected item(s) to the Trash?</source>
        <translation>
            <numerusform>Are you sure you want to move the %1 selected item to the Trash?</numerusform>
            <numerusform>Are you sure you want to move the %1 selected items to the Trash?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>This operation will move the %1 selected item(s) to the Trash on the remote computer, and cannot be undone.</source>
        <translation>
            <numerusform>This operation will move the %1 selected item to the Trash on the remote computer, and cannot be undone.</numerusform>
            <numerusform>This operation will move the %1 selected items to the Trash on the remote computer, and cannot be undone.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Move %1 item(s) to folder "%2"?</source>
        <translation>
            <numerusform>Move %1 item to folder "%2"?</numerusform>
            <numerusform>Move %1 items to folder "%2"?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Copy %1 item(s) to folder "%2"?</source>
        <translation>
            <numerusform>Copy %1 item to folder "%2"?</numerusform>
            <numerusform>Copy %1 items to folder "%2"?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Are you sure you want to move the %1 selected item(s) to folder "%2"?</source>
        <translation>
            <numerusform>Are you sure you want to move the %1 selected item to folder "%2"?</numerusform>
            <numerusform>Are you sure you want to move the %1 selected items to folder "%2"?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Are you sure you want to copy the %1 selected item(s) to folder "%2"?</source>
        <translation>
            <numerusform>Are you sure you want to copy the %1 selected item to folder "%2"?</numerusform>
            <numerusform>Are you sure you want to copy the %1 selected items to folder "%2"?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Really get info on %1 item(s)?</source>
        <translation>
            <numerusform>Really get info on %1 item?</numerusform>
            <numerusform>Really get info on %1 items?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Do you really want to get info on the %1 selected item(s)? This will cause %1 new Get Info window(s) to be opened.</source>
        <translation>
            <numerusform>Do you really want to get info on the %1 selected item? This will cause %1 new Get Info window to be opened.</numerusform>
            <numerusform>Do you really want to get info on the %1 selected items? This will cause %1 new Get Info windows to be opened.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Download %1 Selected Item(s)</source>
        <translation>
            <numerusform>Download %1 Selected Item</numerusform>
            <numerusform>Download %1 Selected Items</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Move %1 Selected Item(s) to Trash</source>
        <translation>
            <numerusform>Move %1 Selected Item to Trash</numerusform>
            <numerusform>Move %1 Selected Items to Trash</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TASpotlightVirtualDirectoryListing</name>
    <message numerus="yes">
        <source>Stopped. Found %1 item(s) before stopping.</source>
        <translation>
            <numerusform>Stopped. Found %1 item before stopping.</numerusform>
            <numerusform>Stopped. Found %1 items before stopping.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Searching... found %1 item(s) so far</source>
        <translation>
            <numerusform>Searching... found %1 item so far</numerusform>
            <numerusform>Searching... found %1 items so far</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TAFilesWindowController</name>
    <message numerus="yes">
        <source>There are %1 file transfer(s) in progress. Closing this window will cause the connection to be closed, and those file transfers will be interrupted. Are you sure you want to close the window?</source>
        <translation>
            <numerusform>There is %1 file transfer in progress. Closing this window will cause the connection to be closed, and the file transfer will be interrupted. Are you sure you want to close the window?</numerusform>
            <numerusform>There are %1 file transfers in progress. Closing this window will cause the connection to be closed, and those file transfers will be interrupted. Are you sure you want to close the window?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>There are %1 task(s) in progress (transfers or operations on the remote computer). Closing this window will cause the connection to be closed, and those tasks will be interrupted. Are you sure you want to close the window?</source>
        <translation>
            <numerusform>There is %1 task in progress (a transfer or an operation on the remote computer). Closing this window will cause the connection to be closed, and the task will be interrupted. Are you sure you want to close the window?</numerusform>
            <numerusform>There are %1 tasks in progress (transfers or operations on the remote computer). Closing this window will cause the connection to be closed, and those tasks will be interrupted. Are you sure you want to close the window?</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TAGetInfoViewController</name>
    <message numerus="yes">
        <source>%1 (%2 byte(s))</source>
        <translation>
            <numerusform>%1 (%2 byte)</numerusform>
            <numerusform>%1 (%2 bytes)</numerusform>
        </translation>
    </message>
</context>
</TS>
