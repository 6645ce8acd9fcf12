// The build's version, for --version, the log's start line and the
// installer's banner.
#pragma once

namespace vidlark {

/// The project's version and the commit it was built from, for example
/// "0.1.0-g4cb55fa" ("-dirty" when the tree had uncommitted changes); the
/// project's version alone when built outside a git checkout.
const char* buildVersion();

}  // namespace vidlark
