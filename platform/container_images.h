#pragma once
// Forensic and virtual-disk containers read through the libyal libraries: EWF (libewf),
// VHD and VHDX (libvhdi), VMDK (libvmdk), QCOW (libqcow). Each opens read-only.
#include <memory>
#include <optional>
#include <string>

#include "platform/image_source.h"

namespace vantrel {

struct ContainerMatch {
  ImageKind kind;
  std::string first; // the file that names the whole container (an EWF set's first segment)
};

// The container kind whose signature the file at path carries, if any.
std::optional<ContainerMatch> ContainerKind(const std::string &path);

// Opens the container of kind at path for reading, with the chain of parent images it reads
// through; nullptr with error (and what kept it from opening in why, when given) on failure.
std::shared_ptr<ImageSource> OpenContainer(ImageKind kind, const std::string &path, int &error,
                                           ContainerFailure *why);

} // namespace vantrel
