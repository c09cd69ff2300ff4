// Finds another running copy of the program by scanning the process table (/proc).
//
// A process counts as a copy when its name, lower-cased, is one of the program's
// executable names, with or without ".exe": "vornet-ssh-manager", "marnet", "pelko".
// The name of a process is looked at in three forms: /proc/PID/comm, the base name of
// the /proc/PID/exe link, and the base name of argv[0]. Processes of every user count;
// only our own pid and processes that have already ended (zombies) are skipped. Called once at start-up, on the main thread.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

namespace pelko {

// True when `name` (a process's executable name) marks a copy of this program.
bool is_instance_name(std::string_view name);

// Number of processes under `proc_root` (normally "/proc") other than `self` that are
// copies of this program. An unreadable process table counts as none.
int count_other_instances(const std::string& proc_root, pid_t self);

// The same for the live system and this process.
inline int count_other_instances() { return count_other_instances("/proc", ::getpid()); }

}  // namespace pelko
