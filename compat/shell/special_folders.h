// Special folders, from the XDG user folders. The desktop is the namespace's root; the
// documents and pictures folders are XDG_DOCUMENTS_DIR and XDG_PICTURES_DIR of the user
// folders file (else the home folder, as the user folders tools read a missing entry); the
// user's Start menu and its Programs are the user's desktop-entry folder,
// $XDG_DATA_HOME/applications (else ~/.local/share/applications). The network, the network
// neighbourhood and the common Start menu have no form here: asking for them gives
// E_INVALIDARG, as any folder the platform does not know. A folder that has a form but does
// not exist gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
#pragma once

#include "compat/base/types.h"
#include "compat/shell/idlist.h"

inline constexpr int CSIDL_DESKTOP = 0x00;
inline constexpr int CSIDL_PROGRAMS = 0x02;
inline constexpr int CSIDL_PERSONAL = 0x05;
inline constexpr int CSIDL_MYDOCUMENTS = CSIDL_PERSONAL;
inline constexpr int CSIDL_STARTMENU = 0x0B;
inline constexpr int CSIDL_DRIVES = 0x11;
inline constexpr int CSIDL_NETWORK = 0x12;
inline constexpr int CSIDL_NETHOOD = 0x13;
inline constexpr int CSIDL_COMMON_STARTMENU = 0x16;
inline constexpr int CSIDL_MYPICTURES = 0x27;

// The folder's absolute list, freed by the caller with ILFree.
HRESULT SHGetSpecialFolderLocation(HWND hwnd, int csidl, PIDLIST_ABSOLUTE* ppidl);
