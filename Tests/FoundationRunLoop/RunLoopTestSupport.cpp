/*
 * Implements a target object that turns a message into a C++ function call, and a way to rerun the
 * test executable as a child process. Each target owns a heap-allocated function that its dealloc
 * deletes. The child gets a marker in its environment and sends stdout and stderr into one pipe,
 * which the parent reads to the end before collecting the exit status.
 */
#include "RunLoopTestSupport.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

extern char **environ;

namespace {
void blockInvoke(RLBlockTarget *self, SEL, id argument) {
  if (self->_block) (*self->_block)(argument);
}
void blockDealloc(RLBlockTarget *self, SEL) {
  delete self->_block;
  self->_block = nullptr;
  // Comes last, because the object must not be touched once the superclass has freed it.
  ov::sendSuper<void>(RLBlockTarget::classObject(), self, OV_SEL(dealloc));
}
} // namespace

OV_REGISTER_CLASS(RLBlockTarget, NSObject) {
  cls.ivar("_block", &RLBlockTarget::_block, "^v");
  cls.imp("invoke:", &blockInvoke);
  cls.imp("dealloc", &blockDealloc);
}

RLBlockTarget *RLBlockTarget::make(std::function<void(id)> block) {
  auto *t = reinterpret_cast<RLBlockTarget *>(ov::send<id>(ov::send<id>(classObject(), OV_SEL(alloc)), OV_SEL(init)));
  t->_block = new std::function<void(id)>(std::move(block));
  return t;
}

namespace rltest {

std::string utf8(NSString *s) {
  const char *u = s ? s->UTF8String() : nullptr;
  return u ? u : "";
}

bool inChildProcess() { return getenv(kChildVariable) != nullptr; }

ChildResult runChildScenario(const std::string &filter) {
  ChildResult result;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return result;
  std::string filterArg = "--gtest_filter=" + filter;
  std::vector<char *> argv = {const_cast<char *>("/proc/self/exe"), filterArg.data(), nullptr};
  std::vector<char *> env;
  for (char **e = environ; *e; e++) env.push_back(*e);
  env.push_back(const_cast<char *>(kChildVariable "=1"));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go, or the read loop would never see end of file.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return result;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, (size_t)n);
  close(pipeFds[0]);
  int status = 0;
  // Waiting only after the pipe is drained avoids a deadlock with a child blocked on a full pipe.
  waitpid(pid, &status, 0);
  // A child ended by signal 11 is reported as 139; -1 remains if the pipe or the spawn failed.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

} // namespace rltest
