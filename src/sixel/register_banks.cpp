/*
 * Holds one process-wide bank counter and hands out its address only while the shared flag is set.
 */
#include "sixel/register_banks.h"

namespace vidlark::sixel {

namespace {

RegisterBanks banks;
std::atomic<bool> shared{false};

}  // namespace

RegisterBanks* screenBanks() { return shared.load() ? &banks : nullptr; }

void useScreenBanks(bool sharedPalette) { shared.store(sharedPalette); }

}  // namespace vidlark::sixel
