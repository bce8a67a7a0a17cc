#pragma once
// Types of the FTP client library interface, as its ABI header gives them.
#include <cstdint>

#include "runtimes/include/ftp_client.h"

inline constexpr const char* FtpClientDllName = "ftpClient.dll";

using tFTPProxyType = uint8_t;   // ftpcmNone .. ftpcmHttpProxyWithFtp
using TFTPObjectType = uint8_t;  // ftpoDirectory, ftpoFile, ftpoSymbolicLink, ftpoOther
using tSendHolder = tSendHolderHeader;
