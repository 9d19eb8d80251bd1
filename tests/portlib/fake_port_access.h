#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
extern uint16_t fakeLastReadPort;
extern uint16_t fakeLastWritePort;
extern uint8_t fakeLastWriteValue;
extern uint8_t fakeReadValue;
#ifdef __cplusplus
}
#endif
