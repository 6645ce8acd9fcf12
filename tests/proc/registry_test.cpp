/*
 * Checks with real sleep processes that killing all registered commands spares an unregistered
 * one, and that entries outlive their processes until they are unregistered.
 */
#include "proc/registry.h"

#include <gtest/gtest.h>

namespace vidlark::proc {
namespace {

std::shared_ptr<platform::Process> sleeper() {
  platform::SpawnOptions o;
  o.argv = {"sleep", "60"};
  o.stdoutMode = platform::StdoutMode::null;
  auto p = platform::Process::start(o);
  EXPECT_TRUE(p);
  return *p;
}

TEST(RegistryTest, KillAllKillsRegisteredOnlyAndKeepsEntries) {
  auto a = sleeper(), b = sleeper(), c = sleeper();
  // Counts are compared with this one, so entries already in the registry do no harm.
  std::size_t before = activeCmdCount();
  registerCmd(a);
  registerCmd(b);
  registerCmd(b);  // a set: twice is once
  EXPECT_EQ(activeCmdCount(), before + 2);
  killAllActiveCmds();
  EXPECT_EQ(a->wait().signal, 9);
  EXPECT_EQ(b->wait().signal, 9);
  EXPECT_FALSE(c->reaped());
  EXPECT_EQ(activeCmdCount(), before + 2);
  killAllActiveCmds();  // already ended: ignored
  unregisterCmd(a.get());
  unregisterCmd(b.get());
  unregisterCmd(c.get());  // never registered: nothing happens
  EXPECT_EQ(activeCmdCount(), before);
  // Nothing else here ends c, so the test kills and reaps it.
  c->kill();
  c->wait();
}

}  // namespace
}  // namespace vidlark::proc
