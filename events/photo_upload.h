// Storing a photo: the JPEG file into the photo database and its register row into the main
// database, in the unit of work of the command (one over both databases, the photo's first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zentavo {

class UnitOfWork;

// The largest photo the server stores, in bytes.
inline constexpr size_t kPhotoMaxBytes = 4000000;

// Whether `photo` is what the server stores: a JPEG file of at most the upload's limit.
bool StorablePhoto(const std::string& photo);
// Inserts the photo and its register row; the photo's key.
int32_t StorePhoto(UnitOfWork& work, const std::string& photo);

}  // namespace zentavo
