// Throughput of the inter-thread pipe for large blocks against a plain
// memcpy of the same bytes. The pipe copies every byte twice (into the ring
// and out of it), so twice the memcpy time is its floor. The memcpy
// anchors copy between page-aligned buffers at a fixed distance
// (copy_buffers.h).
#include <benchmark/benchmark.h>
#include <string.h>

#include <thread>
#include <vector>

#include "copy_buffers.h"
#include "engine/CExtPipe.h"

using namespace kz;

namespace {
constexpr int64_t MiB = 1024 * 1024;
constexpr int64_t kTotal = 256 * MiB;  // bytes moved per iteration
}  // namespace

static void BM_Memcpy(benchmark::State &state) {
  const size_t block = size_t(state.range(0));
  CopyBuffers b(block, block);
  for (auto _ : state) {
    for (int64_t moved = 0; moved < kTotal; moved += block) {
      memcpy(b.dst, b.src, block);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_Memcpy)->Arg(64 * 1024)->Arg(1 << 20)->Arg(4 << 20)->UseRealTime();

// The same copies into a 32 MiB ring, as large as the pipe's ring: the
// destination is not cache-resident, as in the pipe.
static void BM_MemcpyRing(benchmark::State &state) {
  const size_t block = size_t(state.range(0));
  const size_t ring = 32 * MiB;
  CopyBuffers b(block, ring);
  for (auto _ : state) {
    size_t at = 0;
    for (int64_t moved = 0; moved < kTotal; moved += block) {
      if (at + block > ring) at = 0;
      memcpy(b.dst + at, b.src, block);
      at += block;
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_MemcpyRing)->Arg(64 * 1024)->Arg(1 << 20)->Arg(4 << 20)->UseRealTime();

// Writer and reader on two threads, as the engine runs them.
static void PipeThreaded(benchmark::State &state, bool disk) {
  const uint32_t block = uint32_t(state.range(0));
  std::vector<uint8_t> src(block, 2), dst(block);
  CExtPipe pipe(2, disk ? 1 * MiB : int64_t(1) << 40, 8 * MiB, 32 * MiB);
  if (pipe.IsDiskMode() != disk) {
    state.SkipWithError("pipe mode not available");
    return;
  }
  for (auto _ : state) {
    std::thread writer([&] {
      for (int64_t moved = 0; moved < kTotal; moved += block) pipe.Write(block, src.data());
    });
    for (int64_t moved = 0; moved < kTotal; moved += block) pipe.Read(block, dst.data());
    writer.join();
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
static void BM_PipeMemory(benchmark::State &state) { PipeThreaded(state, false); }
static void BM_PipeDisk(benchmark::State &state) { PipeThreaded(state, true); }
BENCHMARK(BM_PipeMemory)->Arg(64 * 1024)->Arg(1 << 20)->Arg(4 << 20)->UseRealTime();
BENCHMARK(BM_PipeDisk)->Arg(1 << 20)->UseRealTime();

// One thread writing then reading each block: the pipe's own overhead
// without any waiting.
static void BM_PipeSingleThread(benchmark::State &state) {
  const uint32_t block = uint32_t(state.range(0));
  std::vector<uint8_t> src(block, 3), dst(block);
  CExtPipe pipe(2, int64_t(1) << 40, 8 * MiB, 32 * MiB);
  for (auto _ : state) {
    for (int64_t moved = 0; moved < kTotal; moved += block) {
      pipe.Write(block, src.data());
      pipe.Read(block, dst.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_PipeSingleThread)->Arg(64 * 1024)->Arg(1 << 20)->Arg(4 << 20)->UseRealTime();

BENCHMARK_MAIN();
