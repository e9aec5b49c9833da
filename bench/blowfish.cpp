// Blowfish ECB throughput of ours on 64 MiB against the OpenSSL command line on the same bytes, in the
// same run. Each side is timed 5 times; the medians and their ratio are printed at the end.
//
// The OpenSSL side runs `openssl enc -bf-ecb -nopad` on a 64 MiB file in /tmp (page cache, output to
// /dev/null), so its time includes starting the process; at this size that is a few milliseconds.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "analytics/blowfish.h"
#include "analytics/crypt.h"

namespace {

constexpr size_t kBytes = 64u * 1024 * 1024;
const uint8_t kKey[16] = {0x99, 0xBE, 0xC1, 0x7F, 0xF4, 0x74, 0x9A, 0xEF,
                          0xA5, 0xDD, 0xC6, 0xA7, 0xB5, 0xCC, 0x46, 0x0D};
constexpr const char* kKeyHex = "99BEC17FF4749AEFA5DDC6A7B5CC460D";

std::vector<uint8_t>& buffer() {
  static std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kBytes);
    std::mt19937 engine(1);
    for (auto& x : b) {
      x = static_cast<uint8_t>(engine());
    }
    return b;
  }();
  return bytes;
}

std::string inputFile() {
  static std::string path = [] {
    std::string p = "/tmp/hp-bench-blowfish-" + std::to_string(::getpid()) + ".bin";
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(buffer().data()), static_cast<std::streamsize>(buffer().size()));
    return p;
  }();
  return path;
}

// The store's entry point: key schedule and ECB over the whole buffer.
void BM_EncryptBlock(benchmark::State& state) {
  std::vector<uint8_t>& data = buffer();
  for (auto _ : state) {
    EncryptBlock(data.data(), static_cast<int32_t>(data.size()), kKey, 16);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

void BM_DecryptBlock(benchmark::State& state) {
  std::vector<uint8_t>& data = buffer();
  for (auto _ : state) {
    DecryptBlock(data.data(), static_cast<int32_t>(data.size()), kKey, 16);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

void BM_OpensslEnc(benchmark::State& state) {
  const std::string command = "openssl enc -e -bf-ecb -nopad -K " + std::string(kKeyHex) +
                              " -provider legacy -provider default -in " + inputFile() + " -out /dev/null 2>/dev/null";
  if (std::system(command.c_str()) != 0) {
    state.SkipWithError("openssl enc with the legacy provider is not available");
    return;
  }
  for (auto _ : state) {
    const int status = std::system(command.c_str());
    if (status != 0) {
      state.SkipWithError("openssl enc failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

BENCHMARK(BM_EncryptBlock)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_DecryptBlock)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_OpensslEnc)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

// Keeps the median throughput of each benchmark so the ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        const auto it = run.counters.find("bytes_per_second");
        if (it != run.counters.end()) {
          medians[run.run_name.function_name] = it->second.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::remove(inputFile().c_str());
  const auto ours = reporter.medians.find("BM_EncryptBlock");
  const auto theirs = reporter.medians.find("BM_OpensslEnc");
  if (ours != reporter.medians.end() && theirs != reporter.medians.end() && theirs->second > 0) {
    std::printf("\nmedian MiB/s: ours %.1f, openssl enc %.1f, ratio ours/openssl %.2f (goal >= 0.9)\n",
                ours->second / 1048576.0, theirs->second / 1048576.0, ours->second / theirs->second);
  }
  return 0;
}
