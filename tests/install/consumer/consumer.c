/* Compiles against the installed header only and prints what it learned from it. */
#include <stdio.h>

#include <lin_decoder/lin_decoder.h>

int main(void) {
  HostServices services = {0};
  services.interfaceVersion = LIN_INTERFACE_VERSION_2;
  printf("lin_decoder %s (%d.%d.%d), interface version %d, %s in %d bytes, %zu-byte table\n",
         LIN_DECODER_VERSION_STRING, LIN_DECODER_VERSION_MAJOR, LIN_DECODER_VERSION_MINOR,
         LIN_DECODER_VERSION_PATCH, (int)services.interfaceVersion, LIN_SETTING_TEXT_LDF_PATH,
         LIN_LDF_PATH_SIZE, sizeof services);
  return 0;
}
