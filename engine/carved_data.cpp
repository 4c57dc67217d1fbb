/*
 * Copies a carved file's clusters to a sink in file order, each piece placed where the last one
 * ended, and tells whether the copy is complete. One buffer serves every cluster, and
 * StopRequested is looked at before each.
 */
#include "engine/carved_data.h"

#include <algorithm>
#include <cerrno>

#include "engine/host.h"

namespace vantrel {

namespace {

constexpr std::uint64_t kProgressClusterStep = 500;

// The clusters of a carved file in order, as runs: its fragments, or as many clusters from its
// first one on as its size needs.
std::vector<ClusterRun> CarvedRuns(const FoundFile &file, std::uint64_t cluster_bytes) {
  if (file.Fragments)
    return *file.Fragments;
  if (cluster_bytes == 0 || file.StartCluster < 0 || file.Size <= 0)
    return {};
  const auto size = static_cast<std::uint64_t>(file.Size);
  // Rounds up without a sum that could overflow: 10,000 bytes in clusters of 4,096 need 2 + 1.
  return {{static_cast<std::uint64_t>(file.StartCluster),
           size / cluster_bytes + (size % cluster_bytes != 0)}};
}

} // namespace

DataCopy CopyCarvedData(const FoundFile &file, std::int64_t wanted, const CarvedClusters &clusters,
                        DataSink &sink) {
  const auto cluster_bytes = static_cast<std::int64_t>(clusters.cluster_bytes);
  if (cluster_bytes <= 0)
    return {false, 0};
  std::vector<std::byte> buffer(static_cast<std::size_t>(cluster_bytes));
  std::int64_t written = 0;
  bool whole = true;
  std::uint64_t done_clusters = 0;
  for (const ClusterRun &run : CarvedRuns(file, clusters.cluster_bytes)) {
    for (std::uint64_t i = 0; i < run.count && written < wanted && !StopRequested; ++i) {
      CurrentHost().pump();
      const std::uint64_t cluster = run.first + i;
      const std::int64_t read =
          std::clamp<std::int64_t>(clusters.read(cluster, buffer), 0, cluster_bytes);
      // Without this the previous cluster's bytes would follow a short read into the file.
      std::fill(buffer.begin() + read, buffer.end(), std::byte{0});
      const std::int64_t piece = std::min(cluster_bytes, wanted - written);
      // Only the wanted bytes count: with 100 left, a read of 512 is enough. One bad cluster makes
      // the copy incomplete for good, but the copying goes on.
      whole = whole && read >= piece && clusters.free(cluster);
      if (!sink.WriteAt(std::span<const std::byte>(buffer).first(static_cast<std::size_t>(piece)),
                        written))
        return {false, errno};
      written += piece;
      BytesDone += piece;
      if (++done_clusters % kProgressClusterStep == 0)
        ShowRestoreProgress();
    }
  }
  // A stop, or runs too short for wanted, ends here as incomplete with error 0.
  return {written >= wanted && whole, 0};
}

} // namespace vantrel
