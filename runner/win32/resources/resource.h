// Resource identifiers of vesk_client.exe, shared by the resource script and the code.
#pragma once

// The product's mark, in nine sizes: the window class icon and the file's icon.
#define IDI_APP_ICON 101
