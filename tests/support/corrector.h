// A context and an initialised image-correction object made through the
// public factories, as a caller sets them up, released in reverse order.
#ifndef ORVA_TEST_SUPPORT_CORRECTOR_H
#define ORVA_TEST_SUPPORT_CORRECTOR_H

#include "orva/image_correction.h"

namespace orva_test {

class Corrector {
public:
    // `init` false leaves the object uninitialised.
    explicit Corrector(bool init = true)
        : context_(ORVA::Context::newInstance(ORVA::OPERATION_MODE_DEFAULT)),
          object_(ORVA::ImageCorrection::newInstance(context_, ORVA::IMAGE_MODE_DEFAULT)) {
        if (init && object_ != nullptr) initStatus_ = object_->Init();
    }
    ~Corrector() {
        if (object_ != nullptr) (void)ORVA::ImageCorrection::deleteInstance(object_);
        if (context_ != nullptr) (void)ORVA::Context::deleteInstance(context_);
    }
    Corrector(const Corrector&) = delete;
    Corrector& operator=(const Corrector&) = delete;

    // SUCCESS when both factories gave an object and Init (if asked for)
    // succeeded.
    ORVA::Status status() const {
        return context_ == nullptr || object_ == nullptr ? ORVA::ERROR_PROCESSING_FAILED
                                                         : initStatus_;
    }
    ORVA::ImageCorrection& operator*() { return *object_; }
    ORVA::ImageCorrection* operator->() { return object_; }
    ORVA::ImageCorrection* get() { return object_; }
    ORVA::Context* context() { return context_; }

private:
    ORVA::Context* context_;
    ORVA::ImageCorrection* object_;
    ORVA::Status initStatus_ = ORVA::SUCCESS;
};

}  // namespace orva_test

#endif  // ORVA_TEST_SUPPORT_CORRECTOR_H
