/* The public headers are C: a host written in C includes them as they are
   and gets the same record sizes and length rule as the library. */
#include "Tarnbridge.h"
#include "TarnbridgeEvents.h"
#include "TarnbridgeRecords.h"

#include <stdio.h>

int main(void) {
  static const struct {
    uint8_t version, sub;
    int length;
  } cases[] = {{3, 66, 117}, {3, 67, 44}, {3, 65, 42},  {5, 2, 144},  {5, 3, 192},
               {6, 0, 512},  {7, 0, 512}, {7, 1, 1024}, {8, 9, 1024}, {9, 0, 42}};
  int failed = 0;
  unsigned i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    int got = ZuIcomConfigLength(cases[i].version, cases[i].sub);
    if (got != cases[i].length) {
      printf("ZuIcomConfigLength(%d, %d) = %d, expected %d\n", cases[i].version, cases[i].sub, got,
             cases[i].length);
      failed = 1;
    }
  }
  if (ZU_ICOM_CONFIG_MAX != 1024 || ZU_AUDIO_PROFILE_SIZE != 462 ||
      ZU_REC_DEVICE_PASSWORD == ZU_REC_SIP_PASSWORD) {
    printf("record sizes or offsets changed\n");
    failed = 1;
  }
  return failed;
}
