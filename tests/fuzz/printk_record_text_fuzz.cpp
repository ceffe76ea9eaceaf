/*
 * The log's record text forms with fuzzed record text, buffer sizes and
 * flags: plain lines formatted in place in a buffer of exactly the reader's
 * size, and the escaped extended form into an exact-size buffer. Nothing
 * may be written past either buffer, and the result must be terminated.
 */
#include <vatok/printk_ringbuffer.h>
#include <vatok/string.h>

size_t record_print_text(struct printk_record *r, bool syslog, bool time);
size_t msg_print_ext_body(char *buf, size_t size, char *text, size_t text_len, struct dev_printk_info *dev_info);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4)
		return 0;
	size_t buf_size = ((size_t)data[0] << 8 | data[1]) % 1100;
	bool syslog = data[2] & 1, time = data[2] & 2;
	u8 level = data[3];
	const char *text = (const char *)data + 4;
	size_t text_len = std::min(size - 4, (size_t)992);

	struct printk_info info = {};
	info.text_len = (u16)text_len;
	info.level = level & 7;
	info.facility = level >> 3;
	info.ts_nsec = (u64)level * 123456789ULL;

	std::unique_ptr<char[]> buf(new char[buf_size ? buf_size : 1]);
	memcpy(buf.get(), text, std::min(text_len, buf_size));
	struct printk_record r;
	prb_rec_init_rd(&r, &info, buf.get(), (unsigned int)buf_size);
	size_t len = record_print_text(&r, syslog, time);
	if (buf_size) {
		assert(len < buf_size);
		assert(buf[len] == '\0');
	} else {
		assert(len == 0);
	}

	std::unique_ptr<char[]> ext(new char[buf_size ? buf_size : 1]);
	std::vector<char> copy(text, text + text_len);
	struct dev_printk_info dev = {};
	memcpy(dev.subsystem, text, std::min(text_len, sizeof(dev.subsystem) - 1));
	len = msg_print_ext_body(ext.get(), buf_size, copy.data(), copy.size(), &dev);
	assert(buf_size ? len < buf_size : len == 0);
	return 0;
}
