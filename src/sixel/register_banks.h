// Which colour registers the pictures on one screen use. Most sixel
// terminals keep each image's registers to itself. SyncTERM keeps one
// palette for the whole screen and its pixels as register numbers, so
// redefining a register recolours every pixel already drawn with it: a
// picture that arrives over the one before (band by band, as the bytes come)
// would show the old picture below the tear in the new one's colours until
// it has fully arrived. Pictures that take turns between two banks of
// registers never touch a colour of the picture they replace. SyncTERM keeps
// registers above 255 apart from those below, so the second bank starts at
// 257.
#pragma once

#include <atomic>

namespace vidlark::sixel {

class RegisterBanks {
 public:
  static constexpr int kFirstBase = 1;
  static constexpr int kSecondBase = 257;
  /// Registers a bank may hold: a palette of up to 255 entries.
  static constexpr int kBankSize = 255;

  /// The first register of the next picture, without taking it.
  int next() const { return (count_.load() % 2 == 0) ? kFirstBase : kSecondBase; }
  /// The next picture has been made with next(): the one after takes the
  /// other bank. Safe from any thread.
  void taken() { count_.fetch_add(1); }

 private:
  std::atomic<unsigned> count_{0};
};

/// The banks of the caller's screen, shared by every playback of the
/// process so that a new playback's first picture (after a seek, a channel
/// change) also takes the bank the last picture left on screen does not use;
/// null while the terminal keeps registers per image. Set once at start-up.
RegisterBanks* screenBanks();
/// Called at start-up with whether the terminal keeps one palette for the
/// whole screen (it identified as CTerm), and by tests.
void useScreenBanks(bool sharedPalette);

}  // namespace vidlark::sixel
