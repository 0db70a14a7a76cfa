#pragma once
// Shared set-up of the form layer tests: the application window and a responder that records message boxes.
#include "ui/application.h"
#include "ui/msgbox.h"

#include <gtest/gtest.h>

#include <vector>

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& app = ui::Application::Instance();
        app.CreateHandle();
        app.ClearTerminated();
        app.SetMainForm(nullptr);
        ui::SetMessageBoxResponder([this](const ui::MessageBoxCall& call) {
            boxes.push_back(call);
            return answer;
        });
    }
    void TearDown() override {
        ui::SetMessageBoxResponder({});
        auto& app = ui::Application::Instance();
        app.ProcessMessages();
        app.ClearTerminated();
        app.SetMainForm(nullptr);
    }

    std::vector<ui::MessageBoxCall> boxes;
    int answer = IDOK;
};
