# Read by ctest after the test programs' discovered tests: tests that run the program's live
# detection in real time need the processors to themselves (beside others on a small machine the
# starved classifier drops its input and the alert it times falls apart), so they run alone.
set_tests_properties("RuvodezuCameraModuleTest.ADetectionRecordsItsSourceFromTheAlertUntilTheHoldTimeAfterItsEnd"
                     PROPERTIES RUN_SERIAL TRUE)
