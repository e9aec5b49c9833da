// The self-update at launch, for bench/update.sh, which stages an installation below HALOPOINT_ROOT
// and serves the manifests and files on 127.0.0.1.
//
//   bench_update check <manifest url> <temporary root> <runs>
//       A launch that finds nothing to update: CheckForUpdate <runs> times. Prints the median, fastest
//       and slowest wall time in milliseconds.
//   bench_update prepare <manifest url> <temporary root>
//       CheckForUpdate and PerformUpdate of an update with one large item. Prints the seconds taken and
//       the peak resident memory of this process (VmHWM) in KiB.
//
// Without arguments it only says how it is meant to be used, so a run of every benchmark program
// passes over it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "update/UpdateManager.h"

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("bench_update: run bench/update.sh (it stages an installation and serves the update on "
                "127.0.0.1)\n");
    return 0;
  }
  UpdateManager* manager = UpdateManager::GetInstance();
  if (std::strcmp(argv[1], "check") == 0 && argc == 5) {
    const int runs = std::max(1, std::atoi(argv[4]));
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const int result = manager->CheckForUpdate(argv[2], argv[3]);
      times.push_back(millisecondsSince(start));
      if (result != 0) {
        std::fprintf(stderr, "CheckForUpdate gave %d (error %d), expected 0\n", result, manager->GetLastUpdateError());
        return 1;
      }
    }
    std::sort(times.begin(), times.end());
    std::printf("%.3f %.3f %.3f\n", times[times.size() / 2], times.front(), times.back());
    return 0;
  }
  if (std::strcmp(argv[1], "prepare") == 0 && argc == 4) {
    const auto start = std::chrono::steady_clock::now();
    const int checked = manager->CheckForUpdate(argv[2], argv[3]);
    const int performed = checked > 0 ? manager->PerformUpdate() : -1;
    const double seconds = millisecondsSince(start) / 1000.0;
    if (performed != 1) {
      std::fprintf(stderr, "check %d, preparation %d, error %d\n", checked, performed, manager->GetLastUpdateError());
      return 1;
    }
    std::printf("%.3f %ld\n", seconds, peakResidentKiB());
    return 0;
  }
  std::fprintf(stderr, "usage: bench_update check <url> <tmp root> <runs> | prepare <url> <tmp root>\n");
  return 2;
}
