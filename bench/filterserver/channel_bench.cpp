// One query round trip and a copy stream through an intercepted child, beside
// the same conversation carried by a pair of pipes between two processes.
// Each benchmark iteration is one run of the filter; the counters give the
// time per round trip and the bytes per second through the filter.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

#include "filterserver/interceptor.h"
#include "platform/child.h"

namespace {

constexpr long trips_per_run = 20000;
constexpr std::size_t bytes_per_stream = 64u << 20;

struct StreamServer {
  alignas(64) std::byte source[65536];
  alignas(64) std::byte sink[65536];
  std::size_t left = 0;
  std::size_t stored = 0;

  static void command(void*, filterserver::InterceptorState& state, std::string_view) {
    state.reply = "0.100000000";
  }
  static std::size_t deliver(void* context, filterserver::InterceptorState&, std::byte* destination,
                             std::size_t capacity) {
    auto& server = *static_cast<StreamServer*>(context);
    std::size_t count = std::min({capacity, server.left, sizeof server.source});
    std::memcpy(destination, server.source, count);
    server.left -= count;
    return count;
  }
  static void store(void* context, filterserver::InterceptorState&, const std::byte* source, std::size_t count) {
    auto& server = *static_cast<StreamServer*>(context);
    std::memcpy(server.sink, source, std::min(count, sizeof server.sink));
    server.stored += count;
  }
};

void run_intercepted(benchmark::State& state, std::vector<std::string> words, filterserver::InterceptMode mode,
                     std::size_t stream_bytes) {
  auto server = std::make_unique<StreamServer>();
  auto buffer = std::make_unique<platform::TransferBuffer>();
  filterserver::ServerHooks hooks;
  hooks.context = server.get();
  hooks.command = StreamServer::command;
  hooks.deliver_input = StreamServer::deliver;
  hooks.store_output = StreamServer::store;
  platform::ChildProgram program;
  program.words = std::move(words);
  for (auto _ : state) {
    filterserver::InterceptorState conversation;
    conversation.mode = mode;
    conversation.input_open = conversation.output_open = true;
    server->left = stream_bytes;
    filterserver::InterceptorBinding binding{&conversation, &hooks};
    platform::ChildResult result = platform::run_child(program, filterserver::channel_hooks(binding), *buffer);
    if (result.exit_code != 0 || result.dos_error != 0) state.SkipWithError("the filter failed");
  }
}

// The filter with pipes for fds 0 and 1; `serve` talks to it through them.
template <typename Serve>
void run_piped(benchmark::State& state, const std::vector<std::string>& words, Serve serve) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  for (auto _ : state) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) state.SkipWithError("pipe");
    pid_t child = ::fork();
    if (child == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[0]);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::close(from_child[1]);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    serve(to_child[1], from_child[0]);
    ::close(to_child[1]);
    ::close(from_child[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (status != 0) state.SkipWithError("the filter failed");
  }
}

void trip_counters(benchmark::State& state) {
  state.counters["us_per_trip"] = benchmark::Counter(static_cast<double>(trips_per_run) * 1e-6,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void stream_counters(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes_per_stream));
}

void BM_RoundTripIntercepted(benchmark::State& state) {
  run_intercepted(state, {BENCH_FILTER, "trips", std::to_string(trips_per_run)}, filterserver::InterceptMode::Command, 0);
  trip_counters(state);
}

void BM_RoundTripPipes(benchmark::State& state) {
  run_piped(state, {BENCH_FILTER, "trips", std::to_string(trips_per_run)}, [](int to, int from) {
    char command[128];
    for (;;) {
      ssize_t got = ::read(from, command, sizeof command);
      if (got <= 0) return;
      if (::write(to, "0.100000000", 11) != 11) return;
    }
  });
  trip_counters(state);
}

void BM_StreamIntercepted(benchmark::State& state) {
  run_intercepted(state, {BENCH_FILTER, "copy", std::to_string(state.range(0))}, filterserver::InterceptMode::Binary,
                  bytes_per_stream);
  stream_counters(state);
}

void BM_StreamPipes(benchmark::State& state) {
  std::size_t block = static_cast<std::size_t>(state.range(0));
  auto source = std::make_unique<StreamServer>();
  run_piped(state, {BENCH_FILTER, "copy", std::to_string(block)}, [&](int to, int from) {
    // In lockstep, as the host serves it: one block out, the same block back.
    for (std::size_t sent = 0; sent < bytes_per_stream; sent += block) {
      if (::write(to, source->source, block) != static_cast<ssize_t>(block)) return;
      for (std::size_t back = 0; back < block;) {
        ssize_t got = ::read(from, source->sink, block - back);
        if (got <= 0) return;
        back += static_cast<std::size_t>(got);
      }
    }
  });
  stream_counters(state);
}

}  // namespace

BENCHMARK(BM_RoundTripIntercepted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoundTripPipes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamIntercepted)->Arg(2048)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamPipes)->Arg(2048)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
