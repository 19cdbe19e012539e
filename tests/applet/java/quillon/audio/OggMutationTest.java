package quillon.audio;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.util.List;

import org.junit.Test;

import quillon.net.Packet;
import quillon.testing.Fixtures;
import quillon.testing.Mutator;

/**
 * Mutated audio records, half of them with every page's checksum made right
 * again so that the damage reaches the page fields and the Vorbis packets:
 * page parsing and packet joining never throw and never give a packet larger
 * than the damaged record's bytes allow; the decoder takes any record without
 * an exception escaping; and after a reset the clean stream decodes to exactly
 * what a fresh decoder hears.
 */
public class OggMutationTest {
    static final class Counter implements PcmSink {
        long frames;
        long sum;

        @Override
        public void onPcm(short[] samples, int count, int channels, int rate, long stampMs) {
            frames += count;
            for (int i = 0; i < count * channels; i++) sum += samples[i];
        }
    }

    /** Recomputes the checksum of every page that still starts where one should. */
    static void fixChecksums(byte[] d) {
        int at = 0;
        while (at + 27 <= d.length && d[at] == 'O' && d[at + 1] == 'g' && d[at + 2] == 'g' && d[at + 3] == 'S') {
            int count = d[at + 26] & 0xFF;
            if (at + 27 + count > d.length) return;
            int body = 0;
            for (int i = 0; i < count; i++) body += d[at + 27 + i] & 0xFF;
            int end = Math.min(d.length, at + 27 + count + body);
            for (int i = 22; i < 26; i++) d[at + i] = 0;
            int crc = 0;
            for (int i = at; i < end; i++) {
                crc ^= (d[i] & 0xFF) << 24;
                for (int k = 0; k < 8; k++) crc = (crc & 0x80000000) != 0 ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
            }
            d[at + 22] = (byte) crc;
            d[at + 23] = (byte) (crc >> 8);
            d[at + 24] = (byte) (crc >> 16);
            d[at + 25] = (byte) (crc >> 24);
            at = end;
        }
    }

    static Counter decodeClean(StampedVorbisDecoder decoder, Counter counter, List<Packet> records) {
        for (Packet p : records) decoder.addRecord(p.payload);
        return counter;
    }

    @Test
    public void damagedRecordsNeverEscapeAndTheCleanStreamDecodesAfterAReset() throws Exception {
        List<Packet> records = Fixtures.packets("tone");
        List<Packet> clean = records.subList(0, Math.min(40, records.size()));
        Counter fresh = new Counter();
        decodeClean(new StampedVorbisDecoder(fresh), fresh, clean);
        assertTrue(fresh.frames > 0);

        Mutator m = new Mutator(7L);
        Counter counter = new Counter();
        StampedVorbisDecoder decoder = new StampedVorbisDecoder(counter);
        OggPacketAssembler assembler = new OggPacketAssembler();
        long until = System.currentTimeMillis() + Mutator.budgetMillis();
        int mutated = 0;
        int pages = 0;
        int packets = 0;
        int recoveries = 0;
        while (System.currentTimeMillis() < until) {
            byte[] record = m.mutate(records.get(m.random.nextInt(records.size())).payload);
            if (m.random.nextBoolean()) fixChecksums(record);
            mutated++;
            try {
                OggPageParser parser = new OggPageParser(record, 0, record.length);
                OggPage page;
                while ((page = parser.next()) != null) {
                    pages++;
                    int body = 0;
                    for (int s : page.segments) {
                        assertTrue(s >= 0 && s <= 255);
                        body += s;
                    }
                    assertTrue("a page lies inside its record" + m.replay(), page.bodyStart + body <= record.length);
                    for (byte[] packet : assembler.add(page)) {
                        packets++;
                        assertTrue("a packet within the limit" + m.replay(),
                                   packet.length <= OggPacketAssembler.MAX_PACKET_BYTES);
                    }
                }
                decoder.addRecord(record);
            } catch (AssertionError e) {
                throw e;
            } catch (Throwable t) {
                fail("damaged record escaped as " + t + m.replay());
            }
            if (m.random.nextInt(200) == 0) {
                recoveries++;
                decoder.reset();
                counter.frames = 0;
                counter.sum = 0;
                decodeClean(decoder, counter, clean);
                assertEquals("frames after damage and a reset" + m.replay(), fresh.frames, counter.frames);
                assertEquals("samples after damage and a reset" + m.replay(), fresh.sum, counter.sum);
            }
        }
        System.out.println("Ogg demux: " + mutated + " mutated records, " + pages + " pages, " + packets
                + " packets, " + recoveries + " recoveries checked, seed " + m.seed);
        assertTrue(mutated > 0 && recoveries > 0);
    }
}
