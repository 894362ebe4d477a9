/*
 * Constructs the registry hooks, refusing an application id that `Keyholes::validate` rejects and
 * a null key store, so `keys()` can dereference unchecked.
 */
#include "vellicor/form/LocalKeyholes.h"

#include <stdexcept>

#include "vellicor/keys/Keyholes.h"

namespace vellicor {

LocalKeyholes::LocalKeyholes(std::string appId, std::shared_ptr<DeviceKeys> keys, Leave leave, Admit admit)
    : appId_(std::move(appId)), keys_(std::move(keys)), leave_(std::move(leave)), admit_(std::move(admit)) {
    Keyholes::validate(appId_);
    if (!keys_) throw std::invalid_argument("registry hooks need the device keys");
}

}  // namespace vellicor
