// The cost of making an in-place conversion durable: a batch of 1000
// one-second recordings (16 kHz, 16 bits) converted in place to RIFF through
// lotrun's command handling, streaming and output lifecycle, with the syncs
// that come before an original is removed and without them. Only the filter
// process is left out, so the difference is the syncs' own cost.
//
// The files must lie on a real disk (tmpfs makes every sync free): they are
// made in LIFECYCLE_BENCH_DIR, by default in the current directory.
//
//   build/release/bench/host/lifecycle_bench      (run from a directory on disk)

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/host_context.h"
#include "host/output_lifecycle.h"
#include "host/streaming.h"

namespace {

namespace fs = std::filesystem;

constexpr int file_count = 1000;
constexpr int frames_per_file = 16000;

fs::path bench_dir() {
  const char* dir = std::getenv("LIFECYCLE_BENCH_DIR");
  return fs::path(dir != nullptr ? dir : ".") / "lifecycle-bench.tmp";
}

void make_files(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::int16_t> words(frames_per_file);
  for (int i = 0; i < frames_per_file; ++i) words[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i * 7);
  for (int f = 0; f < file_count; ++f) {
    std::ofstream(dir / ("f" + std::to_string(f) + ".dat"), std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 2));
  }
}

// One file as a copying filter converts it: input, output, binary transfer,
// the zero-length write, then the lifecycle's decision after a good end.
void convert_in_place(host::HostContext& context, const std::string& name, std::byte* block, std::size_t bytes) {
  context.batch.input_name = context.batch.output_name = name;
  host::reset_file_state(context.file);
  host::dispatch_command(context, "input");
  host::dispatch_command(context, "output");
  host::dispatch_command(context, "initiate_binary_IO");
  for (;;) {
    std::size_t n = host::deliver_input(context, block, bytes);
    if (n == 0) break;
    host::store_output(context, block, n);
  }
  host::store_output(context, block, 0);
  host::record_child_end(context.file.outcome, 0, 0);
  host::settle_output(context, true);
}

void BM_InPlaceBatch(benchmark::State& state) {
  const bool sync = state.range(0) != 0;
  const fs::path dir = bench_dir();
  auto context = std::make_unique<host::HostContext>();
  std::string console;
  context->console.captured = &console;
  context->file.channel.console = &context->console;
  context->settings.output_format = host::OutputChoice::Riff;
  context->settings.header_words = 0;
  context->settings.default_sample_ms = 1.0 / 16.0;
  context->settings.default_resolution = 16;
  context->settings.verbose = false;
  context->settings.sync_replacements = sync;
  std::vector<std::byte> block(65536);
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    make_files(dir);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < file_count; ++f) {
      convert_in_place(*context, (dir / ("f" + std::to_string(f) + ".dat")).string(), block.data(), block.size());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  fs::remove_all(dir);
  state.counters["ms_per_file"] = 1000.0 * seconds / (static_cast<double>(state.iterations()) * file_count);
}

BENCHMARK(BM_InPlaceBatch)->ArgName("sync")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
