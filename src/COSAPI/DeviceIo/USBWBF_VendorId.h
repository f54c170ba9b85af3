/*
 * The maker's USB vendor identifier: the vendor half of every filter pair of
 * the vendor-class USB fingerprint transport except type 95's. Changed here and
 * nowhere else.
 */
#ifndef USBWBF_VENDORID_H
#define USBWBF_VENDORID_H

#define USBWBF_MAKER_VENDOR_ID 0x3B57u

#endif
