/*
 * Maps a USB product id to its capabilities with one switch. The result starts from the defaults
 * in the struct, so each case sets just what differs from zero or false.
 */
#include "drivers/avstream/KxAvstreamProduct.h"

KxAvstreamProduct KxAvstreamProduct::lookup(ULONG productId) {
    KxAvstreamProduct product;
    product.known = true;
    switch (productId) {
    case 0x4141:
        product.captureChannels = product.renderChannels = 1;
        break;
    case 0x414D:
    case 0x4156:
    case 0x4157:
        product.captureChannels = product.renderChannels = 2;
        break;
    case 0x4241:
    case 0x4242:
        product.captureChannels = product.renderChannels = 8;
        product.midi = true;
        product.stereoAlternative = true;
        break;
    case 0x5057:
    case 0x5058:
        product.captureChannels = product.renderChannels = 2;
        product.midi = true;
        break;
    case 0x5059:
        product.captureChannels = 20;
        product.renderChannels = 2;
        product.stereoAlternative = true;
        break;
    case 0x5061:
    case 0x5062:
    case 0x5063:
    case 0x5064:
    case 0x5065:
    case 0x5066:
    case 0x5167:
        product.captureChannels = product.renderChannels = 2;
        product.limit48k = true;
        break;
    default:
        // An unlisted id keeps 0 channels in both directions, so callers should look at known
        // first. 0xFFFF is unknown too, yet still gets the 48 kHz limit.
        product.known = false;
        product.limit48k = productId == 0xFFFF;
        break;
    }
    return product;
}
