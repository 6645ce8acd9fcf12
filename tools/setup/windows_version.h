// Which yt-dlp build this Windows needs: Windows 7 and older get the Windows 7
// build and its extractor arguments.
#pragma once

namespace vidlark::setup {

/// True for Windows 7 or older (versions below 6.2), compared as unsigned.
bool isWin7OrOlder(unsigned major, unsigned minor);

/// isWin7OrOlder of the running Windows, asked through RtlGetVersion (which,
/// unlike GetVersionEx, does not lie to programs without a manifest).
/// Always false on other systems.
bool detectWin7();

}  // namespace vidlark::setup
