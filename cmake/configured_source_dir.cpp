// The source folder the build was configured from (see test_support::SourceDir).
namespace test_support
{
const char* ConfiguredSourceDir()
{
    return MORVANTIS_CONFIGURED_SOURCE_DIR;
}
} // namespace test_support
