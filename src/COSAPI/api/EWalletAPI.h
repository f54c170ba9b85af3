// EWalletAPI: the e-wallet interface slot of a device instance. No device
// family provides it, so every instance's e-wallet object is null; the class
// exists so that the slot has a type that can be deleted.
#ifndef COSAPI_FRONT_EWALLETAPI_H
#define COSAPI_FRONT_EWALLETAPI_H

class EWalletAPI {
public:
  EWalletAPI() = default;
  virtual ~EWalletAPI();
  EWalletAPI(const EWalletAPI&) = delete;
  EWalletAPI& operator=(const EWalletAPI&) = delete;
};

#endif  // COSAPI_FRONT_EWALLETAPI_H
