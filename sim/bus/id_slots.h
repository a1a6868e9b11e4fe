// Objects by id, the id being the index: a slot left empty stays so until
// the list is cleared, so that a stale id never reaches a newer object.
// Never destroyed, like the rest of the board: a pin change at exit must
// not reach a listener that is gone.
#ifndef SIMBOARD_BUS_ID_SLOTS_H
#define SIMBOARD_BUS_ID_SLOTS_H

#include <cstddef>
#include <memory>
#include <vector>

namespace simboard {

template <typename T>
std::vector<std::unique_ptr<T>> &id_slots()
{
    static auto *instance = new std::vector<std::unique_ptr<T>>;
    return *instance;
}

// The object of an id, or nullptr for an empty slot or an id out of range.
template <typename T>
T *in_slot(int id)
{
    if (id < 0 || static_cast<size_t>(id) >= id_slots<T>().size()) {
        return nullptr;
    }
    return id_slots<T>()[static_cast<size_t>(id)].get();
}

}  // namespace simboard

#endif
