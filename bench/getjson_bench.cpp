// One page request of the ranking store: file read, decode, cut and write.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "jhandler/json.hpp"

namespace {

namespace fs = std::filesystem;

// A full chunk of 100 entries of about 250 bytes each.
std::string fullChunk() {
  std::string data;
  for (int position = 1; position <= 100; ++position) {
    if (position != 1) data += ',';
    const std::string n = std::to_string(position);
    data += R"({"rank":)" + n + R"(,"score":)" + std::to_string(1009000 - position * 37) +
            R"(,"playerName":"プレイヤー)" + n + R"(","playerId":"P0000)" + n +
            R"(","iconId":"ICON_)" + n + R"(","degreeId":"D)" + n + R"(","degreeName":"称号 <)" +
            n + R"(> & more","characterId":"CHR_0)" + std::to_string(position % 9) +
            R"(","updatedAt":"2024-11-0)" + std::to_string(position % 9 + 1) +
            R"(T12:34:56+09:00","ratio":0.)" + n + "}";
  }
  return R"({"responseCode":200,"responseMessage":"OK","response":{"perPage":100,"total":237,)"
         R"("currentPage":1,"lastPage":3,"from":1,"to":100,"data":[)" +
         data + "]}}";
}

void GetJsonFullPage(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "getjson-bench";
  fs::create_directories(dir);
  const std::string chunk = fullChunk();
  std::ofstream(dir / "rank_1.json", std::ios::binary) << chunk;
  const std::string base = (dir / "rank").string();
  for (auto _ : state) benchmark::DoNotOptimize(jhandler::GetJson(base, 1, 100));
  state.counters["chunk_bytes"] = static_cast<double>(chunk.size());
  fs::remove_all(dir);
}
BENCHMARK(GetJsonFullPage);

}  // namespace
