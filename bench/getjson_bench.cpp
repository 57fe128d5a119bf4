// One page request of the ranking store: file read, decode, cut and write.
#include <benchmark/benchmark.h>

#include <cstdint>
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

// A chunk file of the full chunk in a directory of its own, removed afterwards.
struct ChunkFile {
  fs::path dir = fs::temp_directory_path() / "getjson-bench";
  std::string chunk = fullChunk();
  ChunkFile() {
    fs::create_directories(dir);
    std::ofstream(dir / "rank_1.json", std::ios::binary) << chunk;
  }
  ~ChunkFile() { fs::remove_all(dir); }
  std::string base() const { return (dir / "rank").string(); }
};

// Pages read afresh: the page sizes asked in turn outnumber the replies a
// thread keeps.
void GetJsonFullPage(benchmark::State& state) {
  const ChunkFile file;
  const std::string base = file.base();
  std::int64_t perPage = 100;
  for (auto _ : state) {
    benchmark::DoNotOptimize(jhandler::GetJson(base, 1, perPage));
    perPage = perPage == 100 ? 90 : perPage + 1;
  }
  state.counters["chunk_bytes"] = static_cast<double>(file.chunk.size());
}
BENCHMARK(GetJsonFullPage);

// The same page again: the file read and compared, the kept reply copied.
void GetJsonKeptPage(benchmark::State& state) {
  const ChunkFile file;
  const std::string base = file.base();
  for (auto _ : state) benchmark::DoNotOptimize(jhandler::GetJson(base, 1, 100));
}
BENCHMARK(GetJsonKeptPage);

}  // namespace
