// The command line's listings of a million found files (CSV, JSON, the table), written to a
// stream that drops them: the text alone, without the scan.
#include <benchmark/benchmark.h>

#include <numeric>
#include <ostream>
#include <streambuf>
#include <vector>

#include "bench/view_catalogue.h"
#include "cli/report.h"
#include "engine/records.h"

namespace {

using namespace vantrel;

// A stream buffer that counts what it is given and keeps none of it.
class CountingSink final : public std::streambuf {
public:
  std::size_t bytes = 0;

protected:
  std::streamsize xsputn(const char *, std::streamsize count) override {
    bytes += static_cast<std::size_t>(count);
    return count;
  }
  int_type overflow(int_type ch) override {
    ++bytes;
    return ch;
  }
};

void BM_Listing(benchmark::State &state) {
  FillViewCatalogue();
  std::vector<std::size_t> all(FoundFiles.Count());
  std::iota(all.begin(), all.end(), std::size_t{0});
  const auto format = static_cast<cli::Format>(state.range(0));
  CountingSink sink;
  std::ostream out(&sink);
  for (auto _ : state)
    cli::PrintFiles(out, format, all);
  state.counters["MB"] =
      static_cast<double>(sink.bytes) / static_cast<double>(state.iterations()) / 1e6;
}
BENCHMARK(BM_Listing)
    ->Arg(static_cast<int>(cli::Format::kCsv))
    ->Arg(static_cast<int>(cli::Format::kJson))
    ->Arg(static_cast<int>(cli::Format::kTable))
    ->ArgName("format")
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
