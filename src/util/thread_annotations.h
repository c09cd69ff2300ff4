// Lock rules the compiler checks: clang's thread-safety annotations and a mutex that
// carries them (std::mutex in libstdc++ has none). A clang build with PELKO_CHECK_LOCKS
// (test.sh's fuzz build) fails when a GUARDED_BY member is used without its lock or a
// REQUIRES function is called without it. Other compilers ignore the annotations.
#pragma once

#include <mutex>

#if defined(__clang__)
#define PELKO_TSA(x) __attribute__((x))
#else
#define PELKO_TSA(x)
#endif

#define CAPABILITY(x) PELKO_TSA(capability(x))
#define SCOPED_CAPABILITY PELKO_TSA(scoped_lockable)
#define GUARDED_BY(x) PELKO_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) PELKO_TSA(pt_guarded_by(x))
#define REQUIRES(...) PELKO_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) PELKO_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PELKO_TSA(release_capability(__VA_ARGS__))
#define EXCLUDES(...) PELKO_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) PELKO_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) PELKO_TSA(lock_returned(x))
// For code that runs before an object is shared (loading it), where no other thread can see it.
#define NO_THREAD_SAFETY_ANALYSIS PELKO_TSA(no_thread_safety_analysis)

namespace pelko {

// A thread's role as a capability (clang's thread-role pattern): what only that thread may
// touch is GUARDED_BY the role, what only it may call REQUIRES it, and code that runs there
// claims it through a function annotated ASSERT_CAPABILITY(role) that checks the thread
// (in debug builds). Holds nothing at run time.
class CAPABILITY("role") ThreadRole {};

// std::mutex with the annotations. native() is for condition variables only.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

// Holds a Mutex for its scope. native() lets a std::condition_variable wait on it (the
// wait gives the lock up and takes it back before it returns, so the rule still holds).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.native()) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace pelko
