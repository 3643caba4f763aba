// Statuses of the object system: each refused use of the message protocol
// has its own negative status, so host_status_print can say what went
// wrong. The values survive the host's AND 0x803FFFFF unchanged; catalogue
// 129 has the text of each at 9200 + (status AND 0xFF).
#pragma once
#include <cstdint>

inline constexpr int32_t obj_status(uint32_t n) { return static_cast<int32_t>(0x80020000u | n); }

inline constexpr int32_t kObjColumnAfterDone = obj_status(1);
inline constexpr int32_t kObjPublishBeforeDone = obj_status(2);
inline constexpr int32_t kObjPublishTwice = obj_status(3);
inline constexpr int32_t kObjRowBeforePublish = obj_status(4);
inline constexpr int32_t kObjCloseTwice = obj_status(5);
inline constexpr int32_t kObjReleaseOpen = obj_status(6);
inline constexpr int32_t kObjReleaseUnknown = obj_status(7);
inline constexpr int32_t kObjAfterClose = obj_status(8);
inline constexpr int32_t kObjUnknownKind = obj_status(9);
inline constexpr int32_t kObjUnknownSystem = obj_status(10);
inline constexpr int32_t kObjWrongType = obj_status(11);
inline constexpr int32_t kObjMissingName = obj_status(12);
inline constexpr int32_t kObjMissingCell = obj_status(13);
inline constexpr int32_t kObjForeignTask = obj_status(14);
inline constexpr int32_t kObjNotAnObject = obj_status(15);
inline constexpr int32_t kObjBadString = obj_status(16);
inline constexpr int32_t kObjBadValue = obj_status(17);
inline constexpr int32_t kObjMissingItem = obj_status(18);
inline constexpr int32_t kObjNoSlot = obj_status(19);
inline constexpr int32_t kObjRefused = obj_status(20);

// Text of "no class handles the message" (0x80008001).
inline constexpr int32_t kUnhandledStatusMessage = 9199;

// Catalogue 129 number of an object-system status.
inline constexpr int32_t obj_status_message(int32_t status) {
  return 9200 + static_cast<int32_t>(static_cast<uint32_t>(status) & 0xFFu);
}
inline constexpr int32_t kObjStatusCount = 20;
