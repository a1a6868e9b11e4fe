// Compares each record of the public header included first with its one
// definition, a FIELDS list in src/ (spis.h, radio.h), field by field: the
// same names in the same order, each of the same type at the same offset,
// no field more and the same size. A copy that differs in any of these
// does not compile. Included by the faces (lib/*_face.cpp) after the
// modules' headers.
#ifndef FACE_RECORDS_H
#define FACE_RECORDS_H

#include <stddef.h>

#include <type_traits>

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

#define FACE_COUNT_FIELD(type, name) +1

// The record rebuilt from its list beside the public copy, then compared
// as a whole.
#define FACE_RECORD_MATCHES(RECORD, FIELDS)                                                        \
    namespace face_records::one_definition {                                                       \
    struct RECORD {                                                                                \
        FIELDS(RECORD_FIELD)                                                                       \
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
#define FACE_RADIO_STATE_FIELD(type, name) FACE_FIELD_MATCHES(radio_state, type, name)

#endif
