/* A stand-in libusb for the loader's tests: it exports every function the
 * engine looks up except libusb_set_interface_alt_setting, so that loading
 * it must fail with that name. The functions are never called. */
void libusb_init(void) {}
void libusb_exit(void) {}
void libusb_get_device_list(void) {}
void libusb_free_device_list(void) {}
void libusb_get_device_descriptor(void) {}
void libusb_open(void) {}
void libusb_close(void) {}
void libusb_get_string_descriptor_ascii(void) {}
void libusb_detach_kernel_driver(void) {}
void libusb_attach_kernel_driver(void) {}
void libusb_claim_interface(void) {}
void libusb_release_interface(void) {}
void libusb_bulk_transfer(void) {}
void libusb_clear_halt(void) {}
void libusb_control_transfer(void) {}
void libusb_error_name(void) {}
void libusb_get_bus_number(void) {}
void libusb_get_device_address(void) {}
