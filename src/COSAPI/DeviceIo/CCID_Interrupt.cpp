/* CCID reader transport: the slot thread on the interrupt endpoint. */
#include <cstdio>

#include "CCIDMessage.h"
#include "CCID_Inner.h"
#include "CommUtil_Time.h"
#include "DeviceIo_CCID.h"

namespace {

void printSlotChange(void*, uint32_t slot, bool present) {
  std::printf(present ? "slot %d connected\n" : "slot %d disconnected\n", static_cast<int>(slot));
  std::fflush(stdout);
}

}  // namespace

uint32_t CCID_Inner_recv_interrupt(CCID_DEVICE* device, uint8_t* buffer, uint32_t size, uint32_t* received) {
  if (device == nullptr || device->handle == nullptr || buffer == nullptr || received == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  int n = 0;
  int r = libusb_interrupt_transfer(device->handle, device->interruptEndpoint, buffer, static_cast<int>(size), &n,
                                    CCID_INTERRUPT_TIMEOUT_MS);
  if (r != LIBUSB_SUCCESS) {
    return CCID_Inner_Ret_Libusb2DeviceIo(r);
  }
  *received = (n < 0 || static_cast<uint32_t>(n) > size) ? 0 : static_cast<uint32_t>(n);
  return DEVIO_OK;
}

/*
 * Holds the abort mutex for its whole run. Each cycle checks the abort flag,
 * then waits up to CCID_INTERRUPT_TIMEOUT_MS for a message. COMMUNICATE_FAIL
 * ends the thread by itself; other failures pause before the next cycle, so
 * that a reader in trouble does not keep a core busy.
 */
int32_t CCID_Inner_InterruptThread(void* argument) {
  auto* device = static_cast<CCID_DEVICE*>(argument);
  uint32_t locked = CommUtil_Mutex_Lock(device->abortMutex);
  uint8_t message[CCID_INTERRUPT_SIZE];
  while (device->abortFlag.load() == 0) {
    uint32_t received = 0;
    uint32_t code = CCID_Inner_recv_interrupt(device, message, sizeof message, &received);
    if (code == DEVIO_ERR_COMMUNICATE_FAIL) {
      break;
    }
    if (code == DEVIO_ERR_TIMEOUT) {
      continue;
    }
    if (code != DEVIO_OK) {
      CommUtil_Sleep(CCID_INTERRUPT_ERROR_PAUSE_MS);
      continue;
    }
    CCIDMessage::forEachSlotChange(message, received, printSlotChange, nullptr);
  }
  device->runningFlag.store(0);
  if (locked == 0) {
    CommUtil_Mutex_Unlock(device->abortMutex);
  }
  return 0;
}

uint32_t CCID_Inner_StartInterruptThread(CCID_DEVICE* device) {
  if (device == nullptr) {
    return DEVIO_ERR_ARGUMENTBAD;
  }
  if (device->interruptEndpoint == 0) {
    return DEVIO_OK;  // nothing to watch
  }
  device->abortFlag.store(0);
  device->runningFlag.store(1);
  uint32_t code = CommUtil_Thread_Create(CCID_Inner_InterruptThread, device, &device->thread);
  if (code != 0) {
    device->runningFlag.store(0);
    device->thread = nullptr;
    return DEVComm_CommUtilRetConvert(code);
  }
  return DEVIO_OK;
}

/*
 * The abort flag stays raised until the thread has cleared its running flag,
 * so a thread that has not taken the abort mutex yet still sees it. Taking the
 * abort mutex waits for the thread to let it go, which it does only at its end.
 */
void CCID_Inner_StopInterruptThread(CCID_DEVICE* device) {
  if (device == nullptr || device->thread == nullptr) {
    return;
  }
  if (device->runningFlag.load() != 0) {
    device->abortFlag.store(1);
    if (CommUtil_Mutex_Lock(device->abortMutex) == 0) {
      CommUtil_Mutex_Unlock(device->abortMutex);
    }
    while (device->runningFlag.load() != 0) {
      CommUtil_Sleep(10);
    }
    device->abortFlag.store(0);
  }
  CommUtil_Thread_Terminate(device->thread);
  device->thread = nullptr;
}
