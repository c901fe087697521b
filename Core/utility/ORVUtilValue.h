// ORVUtilValue: the 260-byte tagged value the utilities and designers exchange.
//   type 0 integer: i32 in the first 4 payload bytes;
//   type 1 float:   f32 in the first 4 payload bytes;
//   type 2 string:  NUL-terminated text of at most 255 characters.
// A new value is integer 0 with an all-zero payload. SetInt and SetFloat touch only the tag
// and the first 4 bytes, so the last payload byte stays 0 and the payload always reads as a
// terminated text. Readers that want a number whatever the tag says use GetInt/GetFloat (the
// raw first 4 bytes); AsFloat converts by the tag.
#ifndef ORV_UTIL_VALUE_H
#define ORV_UTIL_VALUE_H

#include <cstdint>
#include <cstring>

enum : uint32_t { ORV_VALUE_INT = 0, ORV_VALUE_FLOAT = 1, ORV_VALUE_STRING = 2 };

struct ORVUtilValue {
    static constexpr uint32_t kPayloadSize = 256;
    static constexpr uint32_t kMaxText = kPayloadSize - 1;

    uint32_t type = ORV_VALUE_INT;
    uint8_t payload[kPayloadSize] = {};

    ORVUtilValue& SetInt(int32_t v) {
        type = ORV_VALUE_INT;
        std::memcpy(payload, &v, sizeof v);
        return *this;
    }
    ORVUtilValue& SetFloat(float v) {
        type = ORV_VALUE_FLOAT;
        std::memcpy(payload, &v, sizeof v);
        return *this;
    }
    // Stores at most the first 255 characters of text; null stores an empty text.
    ORVUtilValue& SetString(const char* text) {
        type = ORV_VALUE_STRING;
        size_t n = 0;
        if (text != nullptr) {
            while (n < kMaxText && text[n] != '\0') ++n;
            std::memcpy(payload, text, n);
        }
        payload[n] = 0;
        return *this;
    }

    bool IsInt() const { return type == ORV_VALUE_INT; }
    bool IsFloat() const { return type == ORV_VALUE_FLOAT; }
    bool IsString() const { return type == ORV_VALUE_STRING; }

    int32_t GetInt() const {
        int32_t v;
        std::memcpy(&v, payload, sizeof v);
        return v;
    }
    float GetFloat() const {
        float v;
        std::memcpy(&v, payload, sizeof v);
        return v;
    }
    const char* GetString() const { return reinterpret_cast<const char*>(payload); }

    // The number the value stands for: an integer converted, a float as it is, a string 0.
    float AsFloat() const {
        if (IsFloat()) return GetFloat();
        if (IsInt()) return static_cast<float>(GetInt());
        return 0.0f;
    }

    static ORVUtilValue Int(int32_t v) { return ORVUtilValue().SetInt(v); }
    static ORVUtilValue Float(float v) { return ORVUtilValue().SetFloat(v); }
    static ORVUtilValue String(const char* text) { return ORVUtilValue().SetString(text); }
};

static_assert(sizeof(ORVUtilValue) == 260, "ORVUtilValue is 260 bytes");

#endif
