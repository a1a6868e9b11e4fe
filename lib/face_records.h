// spi_config is written in both public headers, since each is installed
// alone by its own development package and must stand alone; the two
// copies are compared here, each in its library's face (lib/*_face.cpp),
// with the record's layout as the binary interface fixes it: the same
// names in the same order, each of the same type at the same offset, no
// field more and the same size. A copy that differs in any of these does
// not compile.
#ifndef FACE_RECORDS_H
#define FACE_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

// spi_config's fields as the binary interface fixes them.
#define SPI_CONFIG_FIELDS(FIELD) \
    FIELD(uint8_t, cs)           \
    FIELD(uint8_t, sclk)         \
    FIELD(uint8_t, mosi)         \
    FIELD(uint8_t, miso)         \
    FIELD(uint8_t, select_level) \
    FIELD(uint8_t, cpol)         \
    FIELD(uint8_t, cpha)         \
    FIELD(uint32_t, lead_us)     \
    FIELD(uint32_t, sample_us)   \
    FIELD(uint32_t, clock_us)

namespace face_records {

// Converts to the type of any field: counts the fields a record takes.
struct any_field {
    template <typename Field>
    operator Field() const;
};

template <typename Record, typename... Fields>
constexpr size_t field_count()
{
    if constexpr (requires { Record{Fields{}..., any_field{}}; }) {
        return field_count<Record, Fields..., any_field>();
    } else {
        return sizeof...(Fields);
    }
}

}  // namespace face_records

#define FACE_RECORD_FIELD(type, name) type name;
#define FACE_COUNT_FIELD(type, name) +1

// The record rebuilt from its list beside the public copy, then compared
// as a whole.
#define FACE_RECORD_MATCHES(RECORD, FIELDS)                                                        \
    namespace face_records::one_definition {                                                       \
    struct RECORD {                                                                                \
        FIELDS(FACE_RECORD_FIELD)                                                                  \
    };                                                                                             \
    }                                                                                              \
    static_assert(face_records::field_count<::RECORD>() == 0 FIELDS(FACE_COUNT_FIELD),             \
                  #RECORD ": the public header's copy has another number of fields");              \
    static_assert(sizeof(::RECORD) == sizeof(face_records::one_definition::RECORD),                \
                  #RECORD ": the public header's copy has another size")

// One field: it must be there by its name, of the type, at the offset.
#define FACE_FIELD_MATCHES(RECORD, type, name)                                                     \
    static_assert(std::is_same_v<decltype(::RECORD::name), type>,                                  \
                  #RECORD "." #name ": the public header's copy has another type");                \
    static_assert(offsetof(::RECORD, name) == offsetof(face_records::one_definition::RECORD, name), \
                  #RECORD "." #name ": the public header's copy has it at another offset");

#define FACE_SPI_CONFIG_FIELD(type, name) FACE_FIELD_MATCHES(spi_config, type, name)

#endif
