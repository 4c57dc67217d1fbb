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

// Opens the container of kind at path for reading; nullptr with error (and the library's words
// in reason, when given) on failure.
std::shared_ptr<ImageSource> OpenContainer(ImageKind kind, const std::string &path, int &error,
                                           std::string *reason);

} // namespace vantrel
