#pragma once
// One figure per line in the form scripts/bench collects:
// BENCH|group|figure|value|unit|baseline name|baseline value|ratio|goal|met
// A figure without a baseline gives "-" as its baseline name.
#include <cstdio>
#include <fstream>
#include <string>

namespace kestrovia::bench {

enum class Goal { kNone, kMet, kMissed };

inline Goal GoalIf(bool met) { return met ? Goal::kMet : Goal::kMissed; }

inline void PrintRow(const std::string& group, const std::string& figure, double value, const std::string& unit,
                     const std::string& baseline_name, double baseline, const std::string& goal_text, Goal goal) {
  const char* met = goal == Goal::kNone ? "-" : goal == Goal::kMet ? "yes" : "no";
  char baseline_text[32] = "-";
  char ratio_text[32] = "-";
  if (baseline_name != "-") {
    std::snprintf(baseline_text, sizeof baseline_text, "%.4g", baseline);
    if (baseline != 0.0) std::snprintf(ratio_text, sizeof ratio_text, "%.3f", value / baseline);
  }
  std::printf("BENCH|%s|%s|%.4g|%s|%s|%s|%s|%s|%s\n", group.c_str(), figure.c_str(), value, unit.c_str(),
              baseline_name.c_str(), baseline_text, ratio_text, goal_text.empty() ? "-" : goal_text.c_str(), met);
  std::fflush(stdout);
}

// Peak resident memory of this process in bytes (VmHWM), 0 when unknown.
inline double PeakRssBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kib = 0;
      status >> kib;
      return kib * 1024.0;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

inline double CurrentRssBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kib = 0;
      status >> kib;
      return kib * 1024.0;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

}  // namespace kestrovia::bench
