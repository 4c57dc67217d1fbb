#pragma once
// The data of a carved file, as every engine restores and previews it: the clusters the carver
// recorded for it (from its first cluster on, or its fragments), each whole when it could be
// read and is still free.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/data_sink.h"
#include "engine/records.h"
#include "engine/undelete_unit.h"

namespace vantrel {

// How an engine reads the clusters of a carved file.
struct CarvedClusters {
  std::uint64_t cluster_bytes = 0;
  // Reads one cluster into out (cluster_bytes long); yields the bytes read.
  std::function<std::int64_t(std::uint64_t cluster, std::span<std::byte> out)> read;
  // True when no live file uses the cluster.
  std::function<bool(std::uint64_t cluster)> free;
};

// Writes the first wanted bytes of a carved file to sink, cluster by cluster, until Stop is
// pressed. Complete when every byte came whole from a free cluster; zeros stand in for what
// could not be read.
DataCopy CopyCarvedData(const FoundFile &file, std::int64_t wanted, const CarvedClusters &clusters,
                        DataSink &sink);

} // namespace vantrel
