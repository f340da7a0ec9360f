// The one thread that forks the children. It is never ended, so that the
// children's death signal (PR_SET_PDEATHSIG), which follows the thread that
// forked them, comes only when the program ends. Each child leads a process
// group of its own and inherits no descriptor beyond its three standard ones.
#pragma once

namespace qm::platform::posix {

// What a forked child needs; all of it prepared before the fork. The
// descriptors stay the caller's.
struct ForkPlan {
  const char* program;
  int in_read;
  int out_write;
  int err_write;
};

// Forks and execs `plan.program` on the spawner thread, with `in_read`,
// `out_write` and `err_write` as its standard input, output and error, and
// waits for that. Gives the child's pid (also the id of its group, which
// exists by then), or the negated errno of what failed (in the child too).
int fork_on_spawner(const ForkPlan& plan);

}  // namespace qm::platform::posix
