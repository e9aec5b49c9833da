// One download through HttpGetFile, for bench/http_get.sh, which runs it against the curl command line
// on the same local server and compares throughput and peak memory.
//
//   bench_http_get <url> <new file>
//
// Prints "bytes seconds" on one line. Without arguments it only says how it is meant to be used, so a
// run of every benchmark program passes over it.
#include <chrono>
#include <cstdio>

#include "update/InetUtils.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("bench_http_get: run bench/http_get.sh (it serves a large file on 127.0.0.1 and calls this "
                "program with <url> <new file>)\n");
    return argc == 1 ? 0 : 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const int bytes = HttpGetFile(argv[1], argv[2], 0644);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d %.6f\n", bytes, seconds);
  return bytes > 0 ? 0 : 1;
}
