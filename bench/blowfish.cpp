// Blowfish ECB throughput of ours on 64 MiB against the OpenSSL command line on the same bytes, in the
// same run. Each side is timed 5 times; the medians and their ratio are printed at the end.
//
// The OpenSSL side runs `openssl enc -bf-ecb -nopad` on a 64 MiB file in /tmp (page cache, output to
// /dev/null), so its time includes starting the process and its own file reading. For a like-for-like
// figure the same cipher is also timed in this process through libcrypto's EVP interface, loaded at run
// time (dlopen) so that the build does not need OpenSSL's development files.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The few libcrypto 3 calls the in-process comparison needs, looked up at run time.
struct Libcrypto {
  using ProviderLoad = void* (*)(void*, const char*);
  using CipherFetch = void* (*)(void*, const char*, const char*);
  using CtxNew = void* (*)();
  using EncryptInit = int (*)(void*, const void*, const unsigned char*, const unsigned char*, const void*);
  using SetPadding = int (*)(void*, int);
  using EncryptUpdate = int (*)(void*, unsigned char*, int*, const unsigned char*, int);
  using Free = void (*)(void*);

  template <typename T>
  T symbol(const char* name) {
    T function = nullptr;
    void* address = handle != nullptr ? ::dlsym(handle, name) : nullptr;
    static_assert(sizeof function == sizeof address);
    std::memcpy(&function, &address, sizeof function);
    ok = ok && function != nullptr;
    return function;
  }

  Libcrypto() : handle(::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL)) {
    providerLoad = symbol<ProviderLoad>("OSSL_PROVIDER_load");
    cipherFetch = symbol<CipherFetch>("EVP_CIPHER_fetch");
    ctxNew = symbol<CtxNew>("EVP_CIPHER_CTX_new");
    encryptInit = symbol<EncryptInit>("EVP_EncryptInit_ex2");
    setPadding = symbol<SetPadding>("EVP_CIPHER_CTX_set_padding");
    encryptUpdate = symbol<EncryptUpdate>("EVP_EncryptUpdate");
    ctxFree = symbol<Free>("EVP_CIPHER_CTX_free");
  }

  void* handle;
  bool ok = true;
  ProviderLoad providerLoad;
  CipherFetch cipherFetch;
  CtxNew ctxNew;
  EncryptInit encryptInit;
  SetPadding setPadding;
  EncryptUpdate encryptUpdate;
  Free ctxFree;
};

void BM_OpensslEvpInProcess(benchmark::State& state) {
  static Libcrypto crypto;
  if (!crypto.ok || crypto.providerLoad(nullptr, "legacy") == nullptr ||
      crypto.providerLoad(nullptr, "default") == nullptr) {
    state.SkipWithError("libcrypto.so.3 with its legacy provider is not available");
    return;
  }
  void* cipher = crypto.cipherFetch(nullptr, "BF-ECB", nullptr);
  void* ctx = crypto.ctxNew();
  if (cipher == nullptr || ctx == nullptr || crypto.encryptInit(ctx, cipher, kKey, nullptr, nullptr) != 1) {
    state.SkipWithError("BF-ECB cannot be set up in libcrypto");
    return;
  }
  crypto.setPadding(ctx, 0);
  std::vector<uint8_t>& data = buffer();
  for (auto _ : state) {
    int produced = 0;
    crypto.encryptUpdate(ctx, data.data(), &produced, data.data(), static_cast<int>(data.size()));
    benchmark::ClobberMemory();
  }
  crypto.ctxFree(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

BENCHMARK(BM_EncryptBlock)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_DecryptBlock)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_OpensslEnc)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_OpensslEvpInProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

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
  const auto median = [&](const char* name) {
    const auto it = reporter.medians.find(name);
    return it == reporter.medians.end() ? 0.0 : it->second / 1048576.0;
  };
  const double ours = median("BM_EncryptBlock");
  for (const char* other : {"BM_OpensslEnc", "BM_OpensslEvpInProcess"}) {
    if (ours > 0 && median(other) > 0) {
      std::printf("median MiB/s: ours %.1f, %s %.1f, ratio ours/theirs %.2f (goal >= 0.9)\n", ours, other,
                  median(other), ours / median(other));
    }
  }
  return 0;
}
