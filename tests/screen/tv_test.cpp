#include "screen/tv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "base/text.h"
#include "screen/cabinet.h"
#include "screen_model.h"
#include "test_util.h"

namespace vidlark::screen {
namespace {

// Sets an environment variable for the life of the guard.
class EnvGuard {
 public:
  // A null value removes the variable for the guard's life. The name is kept as a pointer and has
  // to outlive the guard, which a literal does.
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string first, since setenv may change or free what getenv pointed to.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // Tells a variable that was unset from one that was empty, so each comes back as it was.
  ~EnvGuard() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

template <class F>
std::string capture(F f) {
  testing::CaptureWriter out;
  f(out);
  return out.text();
}

TEST(ScreenPrimitivesTest, ChannelButtonsAndPrompt) {
  EXPECT_EQ(capture([](Writer& w) { drawChannelButtons(w); }),
            "\033[8;69H\033[93m\030\033[0m\033[10;69H\033[93m\031\033[0m");
  // The prompt ends in bright white without a reset, so that typed text takes this colour.
  EXPECT_EQ(capture([](Writer& w) { drawPrompt(w); }),
            "\033[25;1H\033[K\033[25;2H\033[96m[ \033[93mSEARCH / URL\033[96m ]\033[90m \257 \033[97m");
}

// Rows 3 to 22 and columns 9 to 63, 55 cells a row, addressed row by row so that the cabinet
// around them is not touched.
TEST(ScreenPrimitivesTest, ClearScreenAreaBlanksExactlyTheWindow) {
  std::string want = "\033[40m\033[30m";
  for (int row = 3; row <= 22; ++row) want += "\033[" + std::to_string(row) + ";9H" + std::string(55, ' ');
  want += "\033[0m";
  EXPECT_EQ(capture([](Writer& w) { clearScreenArea(w); }), want);
}

TEST(ScreenPrimitivesTest, OnA24RowTerminalEveryRowFromTheWindowsBottomIsOneHigher) {
  term::TerminalInfo t;
  t.rows = 24;
  testing::LayoutGuard layout(t);
  std::string clear = "\033[40m\033[30m";
  for (int row = 3; row <= 21; ++row) clear += "\033[" + std::to_string(row) + ";9H" + std::string(55, ' ');
  clear += "\033[0m";
  EXPECT_EQ(capture([](Writer& w) { clearScreenArea(w); }), clear);
  EXPECT_EQ(capture([](Writer& w) { drawPrompt(w); }),
            "\033[24;1H\033[K\033[24;2H\033[96m[ \033[93mSEARCH / URL\033[96m ]\033[90m \257 \033[97m");
  EXPECT_TRUE(capture([](Writer& w) { drawUserInfo(w, bbs::guestUser()); }).starts_with("\033[23;1H\033[K\033[23;2H"));
  std::string playing = capture([](Writer& w) { drawNowPlaying(w, "t", "", ""); });
  EXPECT_TRUE(playing.starts_with("\033[23;1H\033[K\033[23;2H"));
  EXPECT_TRUE(playing.ends_with("\033[90m\257 SILENT \257  \033[0m\033[93mt\033[0m")) << quote(playing);
  std::string tv = capture([](Writer& w) { drawTV(w, bbs::guestUser()); });
  EXPECT_NE(tv.find(cabinetPicture()), std::string::npos);
  EXPECT_EQ(tv.find("\033[22;9H"), std::string::npos) << "the test pattern stops at row 21";
  EXPECT_NE(tv.find("\033[21;9H" + std::string(55, '\260')), std::string::npos);
}

TEST(DrawUserInfoTest, HintFollowsTheLibraryEditLevel) {
  const struct {
    // No value means the variable is unset; levels 89 and 90 then show the built-in limit of 90. A
    // user exactly at the limit gets the longer hint: 20 against 20 does, 19 does not.
    std::optional<std::string> editLevel;
    int secLevel;
    // Both hints end at column 79: 12 characters from column 68, 25 from column 55.
    std::string hint;  // position and text
  } cases[] = {
      {std::nullopt, 89, "\033[24;68H\33[90m[L]ib [Q]uit\33[0m"},
      {std::nullopt, 90, "\033[24;55H\33[90m[L]ib [A]dd [E]dit [Q]uit\33[0m"},
      {"20", 20, "\033[24;55H\33[90m[L]ib [A]dd [E]dit [Q]uit\33[0m"},
      {"20", 19, "\033[24;68H\33[90m[L]ib [Q]uit\33[0m"},
      {"-5", 0, "\033[24;55H\33[90m[L]ib [A]dd [E]dit [Q]uit\33[0m"},
      {"x", 100, "\033[24;55H\33[90m[L]ib [A]dd [E]dit [Q]uit\33[0m"},
  };
  for (const auto& c : cases) {
    EnvGuard env("VIDLARK_LIBRARY_EDIT_SECLEVEL", c.editLevel);
    bbs::UserInfo u = bbs::guestUser();
    u.handle = "SysOp";
    u.nodeNumber = 3;
    u.timeLeft = 118;
    u.secLevel = c.secLevel;
    EXPECT_EQ(capture([&](Writer& w) { drawUserInfo(w, u); }),
              "\033[24;1H\033[K\033[24;2H\033[37mSIGNED ON: \033[93mSysOp\033[37m   NODE \033[93m3\033[37m   "
              "TIME LEFT: \033[93m118m\033[0m" +
                  c.hint)
        << c.secLevel;
  }
}

// A handle from a hostile or careless BBS: drawn as printable text, cut with
// the mark so the caller line ends a blank before the key hint, whatever the
// numbers beside it.
TEST(DrawUserInfoTest, TheHandleIsPrintableAndCutBeforeTheHint) {
  const struct {
    const char* name;
    std::string handle;
    int node, time, secLevel;
    std::string shown;  // the handle as the row shows it, "" for none
  } cases[] = {
      {"Plain", "SysOp", 3, 118, 10, "SysOp"},
      {"Hostile", "\033[2J\033]0;owned\007x", 1, 30, 10, "[2J]0;ownedx"},
      {"FitsTheShortHint", std::string(28, 'h'), 1, 30, 10, std::string(28, 'h')},
      {"LongWithTheShortHint", std::string(29, 'h'), 1, 30, 10, std::string(27, 'h') + "\257"},
      {"LongWithTheLongHint", std::string(40, 'h'), 1, 30, 90, std::string(14, 'h') + "\257"},
      {"HugeNumbers", std::string(40, 'h'), -2147483647 - 1, -2147483647 - 1, 90, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env("VIDLARK_LIBRARY_EDIT_SECLEVEL", std::nullopt);
    bbs::UserInfo u = bbs::guestUser();
    u.handle = c.handle;
    u.nodeNumber = c.node;
    u.timeLeft = c.time;
    u.secLevel = c.secLevel;
    std::string bytes = capture([&](Writer& w) { drawUserInfo(w, u); });
    testing::ScreenModel m(80, 25, false);
    m.feed(bytes);
    ASSERT_TRUE(m.faults.empty()) << m.faults.front();
    const std::string row = m.text(24);
    const int hintCol = c.secLevel >= 90 ? 55 : 68;
    for (int col = 1; col <= 80; ++col) EXPECT_LE(m.writes(24, col), 1) << "column " << col << " drawn twice: " << row;
    EXPECT_EQ(m.writes(24, hintCol - 1), 0) << "a blank before the hint: " << row;
    EXPECT_EQ(row.substr(static_cast<std::size_t>(hintCol - 1), 3), "[L]") << row;
    for (std::string_view raw : {"\033[2J", "\033]", "\007"}) EXPECT_EQ(bytes.find(raw), std::string::npos) << quote(bytes);
    if (c.shown.empty()) {
      EXPECT_EQ(row.find('h'), std::string::npos) << row;
    } else {
      EXPECT_EQ(row.substr(1, 11 + c.shown.size() + 8), "SIGNED ON: " + c.shown + "   NODE ") << row;
    }
  }
}

TEST(DrawNowPlayingTest, Table) {
  const std::string head = "\033[24;1H\033[K\033[24;2H\033[91m\033[5m\376 ON AIR \376\033[0m  ";
  const std::string audio = "\033[96m\257 AUDIO \257 \033[93m";
  const std::string link33 = "http://localhost:12345/a/abcdefgh";
  const std::string link60 = "http://" + std::string(53, 'h');
  const std::string link70 = "http://" + std::string(63, 'h');
  // Playback cuts titles to 30 columns with a "»" (source::titleText's UTF-8).
  const std::string shown30 = std::string(29, 'z') + "\u00bb";
  const struct {
    const char* name;
    std::string title, codec, link, want;
  } cases[] = {
      {"Silent", "", "", "", head + "\033[90m\257 SILENT \257  \033[0m"},
      {"SilentWithTitle", "Clip", "", "", head + "\033[90m\257 SILENT \257  \033[0m\033[93mClip\033[0m"},
      {"SilentLongTitleIsCutAtColumn79", std::string(60, 'z'), "", "",
       head + "\033[90m\257 SILENT \257  \033[0m\033[93m" + std::string(53, 'z') + "\257\033[0m"},
      {"TerminalSound", "Clip", "opus", "", head + "\033[92m\257 SOUND: OPUS \257  \033[0m\033[93mClip\033[0m"},
      {"TerminalSoundNoTitle", "", "mp3", "", head + "\033[92m\257 SOUND: MP3 \257  \033[0m"},
      {"BrowserWithTitle", "Clip", "", "http://h/a/x",
       head + audio + "http://h/a/x\033[0m\033[90m   \256 Clip\033[0m"},
      {"BrowserNoTitle", "", "", "http://h/a/x", head + audio + "http://h/a/x\033[0m"},
      {"BrowserTitleFillsTheRow", std::string(18, 'z'), "", link33,
       head + audio + link33 + "\033[0m\033[90m   \256 " + std::string(18, 'z') + "\033[0m"},
      {"BrowserShortenedTitleIsCutAgain", shown30, "", link33,
       head + audio + link33 + "\033[0m\033[90m   \256 " + std::string(17, 'z') + "\257\033[0m"},
      {"BrowserNoRoomForTheTitle", "Clip", "", link33 + std::string(19, 'x'),
       head + audio + link33 + std::string(19, 'x') + "\033[0m"},
      {"BrowserLinkWithoutTheLabel", "Clip", "", link60, head + "\033[93m" + link60 + "\033[0m"},
      {"BrowserLinkAlone", "Clip", "", link70, "\033[24;1H\033[K\033[24;2H\033[93m" + link70 + "\033[0m"},
      {"BrowserLinkLongerThanTheRowIsNotShown", "Clip", "", std::string(79, 'h'),
       head + "\033[90m\257 SILENT \257  \033[0m\033[93mClip\033[0m"},
      {"ControlBytesNeverReachTheTerminal", "a\033[2J\tb", "", "",
       head + "\033[90m\257 SILENT \257  \033[0m\033[93ma[2Jb\033[0m"},
      {"LettersCp437HasAreItsBytes", "Caf\xc3\xa9 \xe6\x9d\xb1", "", "",
       head + "\033[90m\257 SILENT \257  \033[0m\033[93mCaf\202 ?\033[0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture([&](Writer& w) { drawNowPlaying(w, c.title, c.codec, c.link); }), c.want) << c.name;
  }
}

// Every title length with every link length and sound source, as a terminal
// shows the status row: each cell drawn at most once, nothing at column 80,
// the link whole, the title whole, cut at column 79, or left out only where
// too few columns remain.
TEST(DrawNowPlayingTest, EverythingFitsAndNothingOverlaps) {
  enum class Sound { terminal, browser, silent };
  const int titleLengths[] = {0, 5, 13, 14, 30, 60};
  const int linkLengths[] = {0, 13, 33, 45, 60, 66, 67, 78};
  for (Sound sound : {Sound::terminal, Sound::browser, Sound::silent})
    for (int linkLen : linkLengths)
      for (int titleLen : titleLengths) {
        if (sound != Sound::browser && linkLen > 0) continue;
        // The 30-column title is the form playback cuts titles to.
        std::string title = titleLen == 30 ? std::string(29, 'z') + "\u00bb" : std::string(titleLen, 'z');
        std::string link = linkLen ? "http://h/a/" + std::string(linkLen - 11, 'k') : "";
        SCOPED_TRACE(::testing::Message() << "sound " << static_cast<int>(sound) << ", link " << linkLen << ", title "
                                        << titleLen);
        std::string bytes = capture(
            [&](Writer& w) { drawNowPlaying(w, title, sound == Sound::terminal ? "vorbis" : "", link); });
        testing::ScreenModel m(80, 25, false);
        m.feed(bytes);
        ASSERT_TRUE(m.faults.empty()) << m.faults.front();
        const std::string row = m.text(24);
        int last = 0;  // the last column drawn
        for (int c = 1; c <= 80; ++c) {
          EXPECT_LE(m.writes(24, c), 1) << "column " << c << " drawn twice";
          if (m.writes(24, c)) last = c;
        }
        EXPECT_EQ(m.writes(24, 1), 0);
        EXPECT_LE(last, 79);

        const bool browser = sound == Sound::browser && linkLen > 0;
        if (browser) {
          EXPECT_NE(row.find(link), std::string::npos) << "the link whole: " << row;
        }
        EXPECT_EQ(row.find("AUDIO") != std::string::npos, browser && 12 + 10 + linkLen <= 78) << row;
        EXPECT_EQ(row.find("ON AIR") != std::string::npos, !browser || 12 + linkLen <= 78) << row;
        EXPECT_EQ(row.find("SOUND: VORBIS") != std::string::npos, sound == Sound::terminal) << row;
        EXPECT_EQ(row.find("SILENT") != std::string::npos, sound == Sound::silent || (sound == Sound::browser && !linkLen))
            << row;

        const std::size_t at = row.find('z');
        if (at == std::string::npos) {
          const int separator = browser ? 5 : 0;
          if (titleLen > 0) {
            EXPECT_LT(79 - last, separator + 6) << "left out though it fits: " << row;
          }
          continue;
        }
        const std::size_t zs = row.find_first_not_of('z', at) - at;
        const std::string shown = row.substr(at, zs + (row[at + zs] == '\257' ? 1 : 0));
        if (shown != title && !(titleLen == 30 && shown == std::string(29, 'z') + "\257")) {
          EXPECT_GE(shown.size(), 6u) << row;
          EXPECT_EQ(shown.back(), '\257') << row;
          EXPECT_EQ(static_cast<int>(at + shown.size()), 79) << "a cut title ends at column 79: " << row;
        }
        if (browser) {
          EXPECT_EQ(row.substr(at - 2, 2), "\256 ") << row;
        }
      }
}

TEST(DrawTVTest, FullRedrawInOrder) {
  EnvGuard env("VIDLARK_LIBRARY_EDIT_SECLEVEL", std::nullopt);
  bbs::UserInfo u = bbs::guestUser();
  std::string want = "\033[2J\033[H\033[?25l\033[?7l\033[12h";
  want += cabinetPicture();
  // Parts with tests of their own are captured here, so this test fixes their order and the bytes
  // between them.
  want += capture([](Writer& w) { drawChannelButtons(w); });
  want += "\033[40m\033[90m";
  for (int row = 3; row <= 22; ++row) want += "\033[" + std::to_string(row) + ";9H" + std::string(55, '\260');
  // Written after the pattern because it lies on top of it, in columns 29 to 41.
  want += "\033[12;29H\33[1m\33[97m  NO SIGNAL  \33[0m";
  want += capture([&](Writer& w) { drawUserInfo(w, u); });
  want += capture([](Writer& w) { drawPrompt(w); });
  EXPECT_EQ(capture([&](Writer& w) { drawTV(w, u); }), want);
}

// The cabinet as a terminal would show it: every cell's byte and colours.
struct Cell {
  // Zero means never drawn; it is not among the allowed glyphs, so a gap in the picture fails.
  unsigned char ch = 0;
  // A reset counts as grey on black here, so a blank after a reset passes as a black cell.
  int fg = 37, bg = 40;
  bool bold = false;
};

TEST(CabinetTest, LayoutAndAllowedSequences) {
  std::string_view pic = cabinetPicture();
  ASSERT_TRUE(pic.ends_with("\033[0m\r\n\r\n"));
  Cell screen[24][81];
  int row = 1, col = 1, lines = 0;
  Cell pen;
  for (std::size_t i = 0; i < pic.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(pic[i]);
    if (b == 0x1b) {
      ASSERT_EQ(pic[i + 1], '[');
      // A cursor move has no m of its own, so the text up to the next m is taken as its parameters
      // and fails as a number.
      std::size_t end = pic.find('m', i);
      ASSERT_NE(end, std::string_view::npos);
      for (auto p : split(pic.substr(i + 2, end - i - 2), ';')) {
        auto n = parseInt(p);
        ASSERT_TRUE(n) << "only SGR sequences: " << quote(pic.substr(i, end - i + 1));
        switch (*n) {
          case 0: pen = Cell{}; break;
          case 1: pen.bold = true; break;
          case 30: case 33: case 36: case 37: pen.fg = static_cast<int>(*n); break;
          case 40: case 43: case 46: case 47: pen.bg = static_cast<int>(*n); break;
          default: FAIL() << "SGR code " << *n << " is not allowed";
        }
      }
      i = end;
    } else if (b == '\r') {
      ASSERT_EQ(pic[i + 1], '\n');
      ++i;
      if (row <= 23) {
        EXPECT_EQ(col, 80) << "row " << row << " is 1 blank + 78 columns";
        // i is at the LF by now, so i - 1 cuts just before the CR.
        EXPECT_TRUE(pic.substr(0, i - 1).ends_with("\033[0m")) << "row " << row << " ends with a reset";
        ++lines;
      }
      ++row;
      col = 1;
    } else {
      ASSERT_GE(b, 0x20) << "no control bytes";
      // These stop the test before the write below could leave the array.
      ASSERT_LE(row, 23);
      ASSERT_LE(col, 79);
      Cell c = pen;
      c.ch = b;
      screen[row][col++] = c;
    }
  }
  EXPECT_EQ(lines, 23);
  // Starting at 1, the 23 lines lead to 24 and the closing CR LF to 25.
  EXPECT_EQ(row, 25) << "one more CR LF after the last line";
  const std::string blocks = " \260\261\262\333\334\335\336\337\376";
  for (int r = 1; r <= 23; ++r) {
    EXPECT_EQ(screen[r][1].ch, ' ') << "row " << r << " starts with a blank column";
    for (int c = 2; c <= 79; ++c)
      EXPECT_NE(blocks.find(static_cast<char>(screen[r][c].ch)), std::string::npos)
          << "block glyphs only, at " << r << "," << c;
  }
  for (int r = 3; r <= 22; ++r)
    for (int c = 9; c <= 63; ++c) {
      EXPECT_EQ(screen[r][c].ch, ' ') << r << "," << c;
      EXPECT_EQ(screen[r][c].bg, 40) << r << "," << c;
    }
  // The arrows are drawn later on the terminal's default background: their caps are black.
  for (int r : {8, 10})
    for (int c = 67; c <= 71; ++c) {
      EXPECT_EQ(screen[r][c].ch, ' ') << r << "," << c;
      EXPECT_EQ(screen[r][c].bg, 40) << r << "," << c;
    }
}

TEST(CabinetTest, TheShorterCabinetLeavesOutOneRowOfTheWindowAndTheSpeaker) {
  term::TerminalInfo t;
  t.rows = 24;
  const std::string full(cabinetPicture(term::layoutFor(term::TerminalInfo{})));
  const std::string shorter(cabinetPicture(term::layoutFor(t)));
  auto lines = [](const std::string& pic) {
    std::vector<std::string> v;
    for (auto l : split(pic, '\n')) v.emplace_back(l);
    return v;
  };
  auto a = lines(full), b = lines(shorter);
  ASSERT_EQ(a.size(), 25u) << "23 lines, the extra CR LF, the end";
  ASSERT_EQ(b.size(), 24u);
  a.erase(a.begin() + 20);
  EXPECT_EQ(a, b);
  EXPECT_NE(lines(full)[20].find(std::string(55, ' ')), std::string::npos) << "a blank row of the window";
  EXPECT_NE(lines(full)[20].find("\261\261\261\261\261\261\261\261"), std::string::npos) << "a row of the speaker";
  EXPECT_EQ(cabinetPicture(), full) << "the layout in use is the 25-row one";
}

}  // namespace
}  // namespace vidlark::screen
