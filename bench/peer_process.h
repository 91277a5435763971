#pragma once
// Facts about a server process under measurement, from /proc: its memory
// and the processor time it has used, and the kernel's TCP memory.
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kestrovia::bench {

// A field of /proc/PID/status in bytes ("VmRSS:", "VmHWM:"), 0 when unknown.
inline double ProcStatusBytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == field) {
      double kib = 0;
      status >> kib;
      return kib * 1024.0;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

// User plus system processor time of a process, in seconds.
inline double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name may hold spaces; the fields after it are fixed.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  double user = 0;
  double system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// TCP memory of the whole machine in bytes ("TCP: ... mem N" in pages).
inline double KernelTcpMemoryBytes() {
  std::ifstream sockstat("/proc/net/sockstat");
  std::string word;
  bool tcp = false;
  while (sockstat >> word) {
    if (word == "TCP:") tcp = true;
    if (tcp && word == "mem") {
      double pages = 0;
      sockstat >> pages;
      return pages * static_cast<double>(sysconf(_SC_PAGESIZE));
    }
  }
  return 0;
}

}  // namespace kestrovia::bench
