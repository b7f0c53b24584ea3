// Throughput of the start body decoder against two general JSON readers on
// the same bodies, each producing the same two owned strings:
//   - RapidJSON, DOM (Document::Parse) and SAX (Reader with a handler that
//     keeps only "path" and "arg"), default flags;
//   - simdjson On-Demand, over a padded copy made outside the timed loop.
// Bodies: one 64 MiB string argument, a large skipped member of nested
// arrays of numbers and objects, and a typical small body.
//
// Run: cmake --preset bench && cmake --build --preset bench --target json_bench
//      build/bench/bench/json/json_bench --benchmark_repetitions=5
//          --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <simdjson.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "service/hub/api/start_body.hpp"

namespace {

std::string long_string_body() {
  std::string arg(64u << 20, 'a');
  for (std::size_t i = 0; i < arg.size(); ++i) arg[i] = static_cast<char>('a' + i * 7 % 26);
  return R"({"path":"C:\\tools\\x.exe","arg":")" + arg + R"("})";
}

std::string skipped_member_body() {
  // About 16 MiB of numbers, nested arrays and small objects, then the record.
  std::string data = "[";
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245 + 12345; };
  for (int group = 0; data.size() < (16u << 20); ++group) {
    if (group) data += ',';
    data += R"({"id":)" + std::to_string(group) + R"(,"values":[)";
    for (int i = 0; i < 16; ++i) {
      if (i) data += ',';
      data += std::to_string(static_cast<int>(next() % 200000) - 100000);
      if (i % 3 == 0) {
        data += '.';
        data += std::to_string(next() % 1000);
        data += "e-3";
      }
    }
    data += R"(],"nested":[[1,2,[3,4,{"x":true,"y":null}]],[-0.5,1e10]],"name":"item)" +
            std::to_string(group) + R"("})";
  }
  data += "]";
  return R"({"data":)" + data + R"(,"path":"C:\\tools\\x.exe","arg":"--run"})";
}

std::string small_body() {
  return R"({"path":"C:\\Program Files\\Corvane\\tool.exe","arg":"--config=C:\\cfg.json --verbose"})";
}

const std::string& body(int which) {
  static const std::string bodies[] = {long_string_body(), skipped_member_body(), small_body()};
  return bodies[which];
}

struct Params {
  std::string path;
  std::string arg;
};

void check(bool ok, benchmark::State& state) {
  if (!ok) state.SkipWithError("decode failed");
}

void BM_corvane(benchmark::State& state) {
  const std::string& b = body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto decoded = corvane::api::decode_start_body(b);
    check(std::holds_alternative<corvane::hub::StartParams>(decoded), state);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

void BM_rapidjson_dom(benchmark::State& state) {
  const std::string& b = body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(b.data(), b.size());
    Params params;
    const bool ok = !doc.HasParseError() && doc.IsObject() && doc.HasMember("path") &&
                    doc["path"].IsString() && doc.HasMember("arg") && doc["arg"].IsString();
    if (ok) {
      params.path.assign(doc["path"].GetString(), doc["path"].GetStringLength());
      params.arg.assign(doc["arg"].GetString(), doc["arg"].GetStringLength());
    }
    check(ok, state);
    benchmark::DoNotOptimize(params);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

// Keeps the strings of the two top-level members and ignores everything else.
struct RecordHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RecordHandler> {
  Params* params;
  int depth = 0;
  std::string* target = nullptr;
  bool Default() {
    target = nullptr;
    return true;
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (target) target->assign(s, n);
    target = nullptr;
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    const std::string_view key(s, n);
    target = depth == 1 && key == "path"  ? &params->path
             : depth == 1 && key == "arg" ? &params->arg
                                          : nullptr;
    return true;
  }
  bool StartObject() {
    ++depth;
    target = nullptr;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth;
    return true;
  }
  bool StartArray() {
    ++depth;
    target = nullptr;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --depth;
    return true;
  }
};

void BM_rapidjson_sax(benchmark::State& state) {
  const std::string& b = body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Params params;
    RecordHandler handler;
    handler.params = &params;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(b.data(), b.size());
    check(!reader.Parse(stream, handler).IsError() && !params.arg.empty(), state);
    benchmark::DoNotOptimize(params);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

void BM_simdjson_ondemand(benchmark::State& state) {
  const std::string& b = body(static_cast<int>(state.range(0)));
  const simdjson::padded_string padded(b);
  simdjson::ondemand::parser parser(padded.size() + 64);
  for (auto _ : state) {
    Params params;
    bool ok = true;
    auto doc = parser.iterate(padded);
    simdjson::ondemand::object object;
    ok = doc.get_object().get(object) == simdjson::SUCCESS;
    for (auto field : object) {
      if (!ok) break;
      std::string_view key;
      if (field.unescaped_key().get(key) != simdjson::SUCCESS) {
        ok = false;
        break;
      }
      std::string* target = key == "path" ? &params.path : key == "arg" ? &params.arg : nullptr;
      if (!target) continue;  // On-Demand skips the value when the field is left
      std::string_view value;
      ok = field.value().get_string().get(value) == simdjson::SUCCESS;
      if (ok) target->assign(value);
    }
    check(ok && !params.arg.empty(), state);
    benchmark::DoNotOptimize(params);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

void bodies(benchmark::internal::Benchmark* b) {
  b->ArgName("body")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
}

}  // namespace

// body/0: 64 MiB string argument; body/1: large skipped member; body/2: small.
BENCHMARK(BM_corvane)->Apply(bodies);
BENCHMARK(BM_rapidjson_dom)->Apply(bodies);
BENCHMARK(BM_rapidjson_sax)->Apply(bodies);
BENCHMARK(BM_simdjson_ondemand)->Apply(bodies);

int main(int argc, char** argv) {
  // Every reader here hands out a fresh 64 MiB string for the long body. In
  // a sandboxed VM, faulting in fresh pages can cost far more than decoding
  // them (about 380 ms for 64 MiB on the machine this was written on), so
  // by default freed memory is kept for reuse, for all readers alike; set
  // CORVANE_BENCH_FRESH_PAGES=1 to measure with the allocator's defaults.
  const char* fresh = std::getenv("CORVANE_BENCH_FRESH_PAGES");
  if (!fresh || std::string_view(fresh) != "1") {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
