/*
 * Helpers for codec tests: run a real command-line tool on bytes and collect
 * its output, and sample data that compresses like a real image (text runs,
 * repeated structures and incompressible stretches).
 */
#ifndef VATOK_TESTS_CODEC_TOOL_H
#define VATOK_TESTS_CODEC_TOOL_H

#include <sys/wait.h>

namespace codec_test {

using bytes = std::vector<unsigned char>;

inline std::string temp_dir()
{
	static std::string dir = [] {
		char tmpl[] = "/tmp/vatok-codec-XXXXXX";
		const char *d = mkdtemp(tmpl);
		return std::string(d ? d : "/tmp");
	}();
	return dir;
}

inline void write_file(const std::string &path, const bytes &data)
{
	FILE *f = fopen(path.c_str(), "wb");
	ASSERT_NE(f, nullptr) << path;
	if (!data.empty())
		ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
	fclose(f);
}

inline bytes read_file(const std::string &path)
{
	bytes out;
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		return out;
	unsigned char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		out.insert(out.end(), buf, buf + n);
	fclose(f);
	return out;
}

/* Runs a shell command line; true when it exited with status 0. */
inline bool run(const std::string &cmd)
{
	int st = system(cmd.c_str());
	return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

inline bool have_tool(const std::string &name)
{
	return run("command -v " + name + " >/dev/null 2>&1");
}

/*
 * Feeds data to "tool" as the file <dir>/<name> and returns what it wrote to
 * standard output ({} when it failed).
 */
inline bytes tool_output(const std::string &cmd, const bytes &data, const std::string &name = "input")
{
	std::string in = temp_dir() + "/" + name;
	std::string out = in + ".out";
	write_file(in, data);
	if (!run("cd " + temp_dir() + " && " + cmd + " " + name + " > " + name + ".out 2>/dev/null"))
		return {};
	return read_file(out);
}

/* Deterministic sample: about size bytes of mixed text, tables and noise. */
inline bytes sample(size_t size, unsigned seed = 1)
{
	std::mt19937 rng(seed);
	bytes out;
	static const char *words[] = { "kernel", "initramfs", "vatok", "decompress", "block",
				       "window", "0123456789", "\n", "  ", "/sbin/init" };
	while (out.size() < size) {
		switch (rng() % 4) {
		case 0:
		case 1: {
			const char *w = words[rng() % 10];
			while (*w)
				out.push_back(*w++);
			out.push_back(' ');
			break;
		}
		case 2:
			for (int i = 0; i < 64; i++)
				out.push_back((unsigned char)(i * 3));
			break;
		default:
			for (int i = 0; i < 48; i++)
				out.push_back((unsigned char)rng());
			break;
		}
	}
	out.resize(size);
	return out;
}

} // namespace codec_test

#endif
