#pragma once

namespace tamrisk {

// Raises the soft limit of open files to the hard one. The listing holds one folder open per level
// of the tree, and the usual soft limit of 1024 would stop it in a deep tree that the hard limit
// allows. Called once at start-up by each front end.
void RaiseOpenFileLimit() noexcept;

} // namespace tamrisk
