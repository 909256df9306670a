// The API client's failures as values, for the API tests of both platforms.
#pragma once

#include "api/api_exception.h"
#include "support/async_test.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

namespace vesk {

// Runs the task and gives the ApiException it fails with; fails the test when it does not fail so.
template <typename T> ApiException failureOf(QCoro::Task<T> task) {
    try {
        test::runAsync(std::move(task));
    } catch (const ApiException& e) {
        return e;
    }
    ADD_FAILURE() << "no ApiException";
    return ApiException(-1, QString(), QString());
}

} // namespace vesk
