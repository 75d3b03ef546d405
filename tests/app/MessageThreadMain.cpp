// The view lives on JUCE's message thread, as in the program: this main runs the message loop on
// the process's main thread and the tests on a second thread, which reach the view through
// onMessageThread.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <thread>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;

    int result = 1;
    std::thread tests (
        [&result]
        {
            result = RUN_ALL_TESTS();
            juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        });

    juce::MessageManager::getInstance()->runDispatchLoop();
    tests.join();
    return result;
}
