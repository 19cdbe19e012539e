// The chat list, the message line, the registration form and the call button.
import * as requests from "./requests.js";
import { sendRequest } from "./transport.js";

const MOST_LINES = 500;

export class ChatView {
    constructor(doc, key) {
        this.log = doc.getElementById("chat-log");
        this.notice = doc.getElementById("notice");
        const input = doc.getElementById("chat-input");
        doc.getElementById("chat-form").addEventListener("submit", async (e) => {
            e.preventDefault();
            const text = input.value.trim();
            if (!text) return;
            input.value = "";
            await sendRequest(requests.chatMessage(text, key));
        });
        doc.getElementById("register-form").addEventListener("submit", async (e) => {
            e.preventDefault();
            const form = e.target;
            const values = Object.fromEntries(new FormData(form).entries());
            await sendRequest(requests.registration(values, key));
            this.showNotice("Thank you, " + (values.name || "viewer") + ": your details were sent.");
            form.closest("details").open = false;
        });
        const call = doc.getElementById("call");
        let calling = false;
        call.addEventListener("click", async () => {
            calling = !calling;
            call.textContent = calling ? "End call" : "Call the operator";
            call.classList.toggle("active", calling);
            await sendRequest(calling ? requests.callStart(key) : requests.callStop(key));
        });
    }

    /** One chat line from the server: "Name: text", the operator's as "Server: text". */
    addLine(text) {
        const line = this.log.ownerDocument.createElement("li");
        const colon = text.indexOf(": ");
        if (colon > 0 && colon < 40) {
            const who = this.log.ownerDocument.createElement("b");
            who.textContent = text.slice(0, colon);
            line.append(who, text.slice(colon));
            if (text.startsWith("Server: ")) line.className = "operator";
        } else {
            line.textContent = text;
        }
        this.log.append(line);
        while (this.log.children.length > MOST_LINES) this.log.firstElementChild.remove();
        this.log.scrollTop = this.log.scrollHeight;
    }

    showNotice(text) {
        this.notice.textContent = text;
        this.notice.hidden = !text;
    }
}
