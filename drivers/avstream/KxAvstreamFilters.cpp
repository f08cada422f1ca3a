/*
 * Supplies two identical descriptors for filters whose create and close only trace and succeed.
 * One constexpr builder makes both, with zero pins, categories and connections, so a client can
 * open either filter but finds nothing to connect to.
 */
#include "drivers/avstream/KxAvstreamFilters.h"

#include "platform/kernel/KxTrace.h"
#include "platform/ks/KsMedia.h"

namespace {

NTSTATUS filterCreate(PKSFILTER, PIRP) {
    KX_TRACE("KxAvstreamFilter::Create()");
    return STATUS_SUCCESS;
}

NTSTATUS filterClose(PKSFILTER, PIRP) {
    KX_TRACE("KxAvstreamFilter::Close()");
    return STATUS_SUCCESS;
}

// The null entries are Process and Reset: without pins there is no data to process and nothing to
// reset.
const KSFILTER_DISPATCH kDispatch = {filterCreate, filterClose, nullptr, nullptr};

constexpr KSFILTER_DESCRIPTOR descriptor() {
    return KSFILTER_DESCRIPTOR{&kDispatch,
                               nullptr,
                               KSFILTER_DESCRIPTOR_VERSION,
                               0,
                               &KSNAME_Filter,
                               0,
                               0,
                               nullptr,
                               0,
                               nullptr,
                               0,
                               0,
                               nullptr,
                               0,
                               nullptr,
                               nullptr};
}

} // namespace

const KSFILTER_DESCRIPTOR KxAvstreamFilters::midiCapture = descriptor();
const KSFILTER_DESCRIPTOR KxAvstreamFilters::midiRender = descriptor();
