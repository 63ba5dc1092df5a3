// The facts of the ZIP format that the readers and the writer share: record
// signatures and fixed sizes, general purpose flag bits, extra field ids,
// the values that send a reader to the Zip64 field, and the little-endian
// numbers every record is made of.
//
// A ZIP file is, in order: optional prefix bytes, one local header plus data
// (plus, with flag bit 3, a data descriptor) per member, the central
// directory (one header per member), optionally the Zip64 end record and its
// locator, and the end of central directory record with the archive comment.
// Each record starts with a signature: "PK" and two bytes for its kind.
// Compression method numbers are in zip_methods.h; the flag bits that only a
// codec reads (Implode's, LZMA's) are beside that codec.
#pragma once

#include <cstdint>

namespace ziplib {

// --- Record signatures --------------------------------------------------
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;     // PK\3\4
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;   // PK\1\2
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;  // PK\7\8
inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;       // PK\5\6
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;  // PK\6\6
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;    // PK\6\7

// --- Fixed sizes of the records, without their variable parts ------------
inline constexpr std::uint64_t kLocalHeaderSize = 30;
inline constexpr std::uint64_t kCentralHeaderSize = 46;
inline constexpr std::uint64_t kEndRecordSize = 22;
inline constexpr std::uint64_t kZip64EndRecordSize = 56;
inline constexpr std::uint64_t kZip64LocatorSize = 20;

// --- General purpose flag bits -------------------------------------------
// Bit 0: encrypted (traditional PKWARE encryption, or strong encryption
// together with bit 6).
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;  // CRC and sizes follow the data
inline constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;  // name and comment are UTF-8
// Bit 13: local header values masked, a part of strong encryption that
// encrypts the central directory.
inline constexpr std::uint16_t kFlagMaskedHeaders = 0x2000;

// --- Extra field ids ------------------------------------------------------
inline constexpr std::uint16_t kExtraZip64 = 0x0001;              // Zip64 extended information
inline constexpr std::uint16_t kExtraPkwareUnix = 0x000d;         // PKWARE Unix
inline constexpr std::uint16_t kExtraExtendedTimestamp = 0x5455;  // Info-ZIP UT
inline constexpr std::uint16_t kExtraInfoZipUnixOld = 0x5855;     // Info-ZIP UX, the first form
inline constexpr std::uint16_t kExtraUnicodePath = 0x7075;        // Info-ZIP up
inline constexpr std::uint16_t kExtraAes = 0x9901;                // WinZip AES

// --- Zip64 ----------------------------------------------------------------
// The largest values of 32- and 16-bit fields. A size, offset or count that
// does not fit its field is written there as all ones, and the real value
// goes into the Zip64 extra field or end record.
inline constexpr std::uint32_t kSaturated32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kSaturated16 = 0xFFFF;
// Version 4.5 of the format introduced Zip64.
inline constexpr std::uint16_t kZip64Version = 45;

// --- Versions needed to extract ------------------------------------------
// 1.0 reads Stored, Shrunk, Reduced and Imploded members; 2.0 brought
// Deflate (4.5 Zip64, above).
inline constexpr std::uint16_t kVersionBase = 10;
inline constexpr std::uint16_t kVersionDeflate = 20;

// --- Systems in "version made by" -----------------------------------------
// Its high byte names the system the member was added on, whose file
// attributes the external attribute field holds (its low byte is the
// format version the zipper knew). The systems these readers tell apart:
inline constexpr std::uint8_t kHostDos = 0;      // MS-DOS and OS/2 on FAT (VFAT, FAT32)
inline constexpr std::uint8_t kHostUnix = 3;     // Unix
inline constexpr std::uint8_t kHostOs2Hpfs = 6;  // OS/2 HPFS
inline constexpr std::uint8_t kHostNtfs = 10;    // Windows NTFS
inline constexpr std::uint8_t kHostVfat = 14;    // VFAT
inline constexpr std::uint8_t kHostOsX = 19;     // OS X (Darwin)
inline constexpr std::uint8_t made_by_host(std::uint16_t version_made_by) {
  return static_cast<std::uint8_t>(version_made_by >> 8);
}

// --- Little-endian numbers -----------------------------------------------
inline std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t get64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

// a + b <= limit, without overflow: whether b bytes from offset a fit
// before limit.
inline bool fits(std::uint64_t a, std::uint64_t b, std::uint64_t limit) {
  return a <= limit && b <= limit - a;
}

// Appends the low 16, 32 or 64 bits of `v` to a byte container (a vector of
// bytes or a string).
template <typename Bytes>
void put16(Bytes& out, std::uint64_t v) {
  using Byte = typename Bytes::value_type;
  out.push_back(static_cast<Byte>(v & 0xFF));
  out.push_back(static_cast<Byte>((v >> 8) & 0xFF));
}
template <typename Bytes>
void put32(Bytes& out, std::uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
template <typename Bytes>
void put64(Bytes& out, std::uint64_t v) {
  put32(out, v & 0xFFFFFFFF);
  put32(out, v >> 32);
}

}  // namespace ziplib
