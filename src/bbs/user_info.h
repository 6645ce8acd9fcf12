// The caller record, from the BBS's dropfile or the guest defaults.
#pragma once

#include <cstdint>
#include <string>

namespace vidlark::bbs {

struct UserInfo {
  std::int32_t commType = 0;    ///< 2: a socket handle is given; anything else: stdio
  std::int32_t socketFD = 0;    ///< the caller's connection, inherited from the BBS
  std::int32_t baud = 0;
  std::string bbsID;
  std::int32_t userRec = 0;
  std::string realName;
  std::string handle;           ///< shown on screen; printable ASCII when read from a dropfile
  std::int32_t secLevel = 0;
  std::int32_t timeLeft = 0;    ///< minutes; shown, never counted down
  std::int32_t emulation = 0;
  std::int32_t nodeNumber = 0;
};

/// The record used when no dropfile is loaded.
inline UserInfo guestUser() {
  UserInfo u;
  u.handle = "GUEST";
  u.realName = "Guest";
  u.timeLeft = 30;
  u.nodeNumber = 1;
  return u;
}

}  // namespace vidlark::bbs
